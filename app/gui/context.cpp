// The GUI context: its stores, the pass bookkeeping and the frame start and end.
#include "app/gui/context.hpp"

#include <algorithm>
#include <cassert>

#include "app/gui/viewport.hpp"

namespace qm::gui {

namespace {
Context::Clock steady_clock_seconds() {
    const auto start = std::chrono::steady_clock::now();
    return [start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
}

const InputFrame& empty_input() {
    static const InputFrame frame;
    return frame;
}
}  // namespace

std::string_view role_name(Role role) {
    switch (role) {
        case Role::Window: return "window";
        case Role::Button: return "button";
        case Role::CheckBox: return "check box";
        case Role::RadioButton: return "radio button";
        case Role::Slider: return "slider";
        case Role::TextEdit: return "text edit";
        case Role::Label: return "label";
        case Role::Link: return "link";
        case Role::Image: return "image";
        case Role::ComboBox: return "combo box";
        case Role::MenuItem: return "menu item";
        case Role::ProgressBar: return "progress bar";
        case Role::Group: return "group";
        case Role::Status: return "status";
        case Role::Switch: return "switch";
        case Role::Tab: return "tab";
        case Role::ListItem: return "list item";
        case Role::Other: return "other";
    }
    return "other";
}

Context::Context(Clock clock)
    : repaint_(std::make_shared<RepaintScheduler>(clock ? std::move(clock) : steady_clock_seconds())),
      dark_style_(Style::dark()), light_style_(Style::light()) {
    causes_.reserve(16);
}

Context::~Context() = default;

void Context::request_repaint(RepaintCause cause) { repaint_->request_now(cause); }

void Context::request_repaint_after(std::chrono::duration<double> delay, RepaintCause cause) {
    repaint_->request_after(delay.count(), cause);
}

float Context::animate_bool(Id id, bool value, float seconds, Easing easing) {
    bool moving = false;
    const float v = animations_.animate_bool(id, value, seconds, easing, time(), moving);
    if (moving) request_repaint(RepaintCause::here("animation"));
    return v;
}

float Context::animate_value(Id id, float target, float seconds) {
    bool moving = false;
    const float v = animations_.animate_value(id, target, seconds, time(), moving);
    if (moving) request_repaint(RepaintCause::here("animation"));
    return v;
}

void Context::add_plugin(std::shared_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }

A11yNode* Context::widget_info(Id id, Role role, std::string_view label, RectF rect, WidgetState state) {
    if (!pass_ || !pass_->output || !a11y_output_) return nullptr;
    A11yNode* n = a11y_node(id);
    if (!n) {
        auto& nodes = pass_->output->a11y_nodes;
        // The nodes of the previous pass are overwritten in place, so that their labels keep
        // their memory from pass to pass.
        if (pass_->a11y_used == nodes.size()) nodes.emplace_back();
        n = &nodes[pass_->a11y_used++];
        n->id = id;
        n->parent = pass_->parents.empty() ? pass_->viewport : pass_->parents.back();
        n->labelled_by.clear();
        n->placeholder.clear();
    }
    n->role = role;
    n->label.assign(label);
    n->rect = rect;
    n->state = state;
    return n;
}

A11yNode* Context::a11y_node(Id id) {
    if (!pass_ || !pass_->output) return nullptr;
    auto& nodes = pass_->output->a11y_nodes;
    // Recent nodes are the likely ones; a pass holds a few hundred at most.
    for (std::size_t i = pass_->a11y_used; i-- > 0;)
        if (nodes[i].id == id) return &nodes[i];
    return nullptr;
}

std::size_t Context::a11y_mark() const { return pass_ ? pass_->a11y_used : 0; }

void Context::add_labelled_by_since(std::size_t mark, Id label) {
    if (!pass_ || !pass_->output) return;
    auto& nodes = pass_->output->a11y_nodes;
    for (std::size_t i = mark; i < pass_->a11y_used; ++i) {
        auto& by = nodes[i].labelled_by;
        if (std::find(by.begin(), by.end(), label) == by.end()) by.push_back(label);
    }
}

void Context::announce(WidgetEvent::Kind kind, Id id) {
    if (pass_ && pass_->output) pass_->output->events.push_back({kind, id, Role::Other, {}, {}});
}

void Context::announce(WidgetEvent::Kind kind, Id id, Role role, std::string_view label, WidgetState state) {
    if (pass_ && pass_->output) pass_->output->events.push_back({kind, id, role, std::string(label), state});
}

void Context::push_parent(Id id) {
    if (pass_) pass_->parents.push_back(id);
}

void Context::pop_parent() {
    if (pass_ && !pass_->parents.empty()) pass_->parents.pop_back();
}

void Context::set_style(Style style) {
    const Theme t = style.theme;
    set_style_slot(t, std::move(style));
    set_theme_preference(t == Theme::Dark ? ThemePreference::Dark : ThemePreference::Light);
}

void Context::set_style_slot(Theme t, Style style) {
    style.theme = t;
    (t == Theme::Dark ? dark_style_ : light_style_) = std::move(style);
    ++style_version_;
    request_repaint(RepaintCause::here("style"));
}

void Context::set_theme_preference(ThemePreference p) {
    if (p == preference_) return;
    preference_ = p;
    ++style_version_;
    request_repaint(RepaintCause::here("style"));
}

void Context::note_text(std::string_view text) {
    const bool was = fonts_.rebuild_pending();
    fonts_.note_text(text);
    if (!was && fonts_.rebuild_pending()) request_repaint(RepaintCause::here("fonts"));
}

void Context::set_pixels_per_point(float ppp) {
    const bool was = fonts_.rebuild_pending();
    fonts_.set_scale(ppp);
    if (!was && fonts_.rebuild_pending()) request_repaint(RepaintCause::here("scale"));
}

bool Context::show_viewport_immediate(Id id, const ViewportDesc& desc, FunctionRef<void(Context&)> fn) {
    assert(viewports_ && "show_viewport_immediate needs a running loop");
    return viewports_->show(id, desc, fn);
}

void Context::set_cursor(CursorIcon icon) {
    if (pass_) pass_->cursor = icon;
}

void Context::set_text_input(const TextInputArea& area) {
    if (pass_) pass_->text_input = area;
}

Id Context::current_viewport() const { return pass_ ? pass_->viewport : 0; }

const InputFrame& Context::input() const { return pass_ && pass_->input ? *pass_->input : empty_input(); }

bool Context::close_requested() const { return pass_ && pass_->close_requested; }

void Context::start_window_move() {
    if (!pass_ || !viewports_) return;
    if (NativeWindow* native = viewports_->native(pass_->viewport)) native->start_move();
}

void Context::set_window_opacity(float opacity) {
    if (!pass_ || !viewports_) return;
    if (NativeWindow* native = viewports_->native(pass_->viewport)) native->set_opacity(opacity);
}

void Context::cancel_close() {
    if (pass_) pass_->close_requested = false;
}

bool Context::begin_frame() {
    ++frame_number_;
    const bool due = repaint_->take_due(time(), causes_);
    textures_.collect();
    if (fonts_.rebuild_if_needed()) {
        // The glyphs' coverage alone: white with that alpha is what ImGui's RGBA form holds, at
        // a quarter of the memory (4 MB rather than 16 for a 2048 x 2048 atlas). An atlas with a
        // colour font (emoji) is built in RGBA, which the texture then takes as it is.
        ImFontAtlas* atlas = fonts_.imgui_atlas();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        TextureOptions options;
        options.coverage = atlas->TexPixelsAlpha8 != nullptr || atlas->TexPixelsRGBA32 == nullptr;
        if (options.coverage)
            atlas->GetTexDataAsAlpha8(&pixels, &w, &h);
        else
            atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
        // An atlas of the texture's size and form is written into it: each window asks for its
        // sizes as it opens, and a texture made and deleted for every rebuild is memory churned
        // through the GL each time. Another atlas gets a new texture; the old one goes with its
        // handle.
        if (font_texture_ && font_texture_.width() == uint32_t(w) && font_texture_.height() == uint32_t(h) &&
            font_texture_.options() == options)
            textures_.replace(font_texture_, pixels);
        else
            font_texture_ = textures_.load_raw("font-atlas", uint32_t(w), uint32_t(h), pixels, options);
        fonts_.imgui_atlas()->SetTexID(font_texture_.imgui_id());
        // The texture holds the pixels now: the atlas's own copy goes, its glyphs stay.
        fonts_.imgui_atlas()->ClearTexData();
        textures_.collect();
    }
    return due;
}

void Context::end_frame() {
    if (viewports_) viewports_->end_frame();
}

}  // namespace qm::gui
