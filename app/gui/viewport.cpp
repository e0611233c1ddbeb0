// The viewport registry and the pass driver.
#include "app/gui/viewport.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_item_hook.h>

#include <cassert>
#include <cfloat>

#include "app/gui/ui.hpp"
#include "core/base/log.hpp"
#include "platform/clipboard/clipboard.hpp"

namespace qm::gui {

struct ViewportRegistry::Viewport {
    Id id = 0;
    std::unique_ptr<NativeWindow> native;
    ImGuiContext* imgui = nullptr;
    ViewportDesc desc;
    InputFrame input;
    PassOutput output;
    double last_time = -1;
    uint64_t style_version = 0;
    std::vector<Id> parents;
    std::vector<Context::Focusable> focusables, last_focusables;
    std::vector<Context::HitRect> hits, last_hits;
    // Whether a widget showed the keyboard focus when no popup was open, as the last pass that
    // began without one left it.
    bool focus_shown_outside_popups = false;
    // The last pass left its input waiting while a text field started its edit.
    bool held_for_edit = false;
    bool seen = false;
    bool in_pass = false;
    // The input method's composition as its last Preedit event left it.
    std::string preedit;
};

namespace {

// The caret of the ImGui text field being typed in, when the pass drew one: ImGui 1.86 leaves
// its position (less a point to the left, at the top of the line) in PlatformImePos, which the
// pass driver sets to `unset` before the pass. The field's own font is not known here: the
// caret is as tall as the default font.
std::optional<RectF> field_caret(ImVec2 unset) {
    const ImGuiContext& g = *GImGui;
    if (g.PlatformImePos.x == unset.x && g.PlatformImePos.y == unset.y) return std::nullopt;
    return RectF{g.PlatformImePos.x + 1, g.PlatformImePos.y, 0, ImGui::GetFontSize()};
}

// ImGui's text fields know nothing of a composition: an on-the-spot input method's is shown at
// the field's caret, underlined, over what follows the caret.
void paint_field_composition(const std::string& text, const RectF& caret) {
    ImDrawList* list = ImGui::GetForegroundDrawList();
    ImFont* font = ImGui::GetFont();
    const float size = caret.h;
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0, text.c_str());
    const ImVec2 a(caret.x, caret.y), b(caret.x + extent.x, caret.y + size);
    list->AddRectFilled(a, b, ImGui::GetColorU32(ImGuiCol_FrameBg, 1.0f));
    list->AddText(font, size, a, ImGui::GetColorU32(ImGuiCol_Text), text.c_str());
    list->AddLine(ImVec2(a.x, b.y - 0.5f), ImVec2(b.x, b.y - 0.5f), ImGui::GetColorU32(ImGuiCol_Text), 1.0f);
}

// Makes an ImGui context current for a scope and restores the previous one.
class ImGuiScope {
public:
    explicit ImGuiScope(ImGuiContext* ctx) : prev_(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(ctx); }
    ~ImGuiScope() { ImGui::SetCurrentContext(prev_); }
    void forget(ImGuiContext* gone) {
        if (prev_ == gone) prev_ = nullptr;
    }

private:
    ImGuiContext* prev_;
};
CursorIcon imgui_cursor(ImGuiMouseCursor c) {
    switch (c) {
        case ImGuiMouseCursor_None: return CursorIcon::Hidden;
        case ImGuiMouseCursor_TextInput: return CursorIcon::Text;
        case ImGuiMouseCursor_ResizeAll: return CursorIcon::Move;
        case ImGuiMouseCursor_ResizeNS: return CursorIcon::ResizeVertical;
        case ImGuiMouseCursor_ResizeEW: return CursorIcon::ResizeHorizontal;
        case ImGuiMouseCursor_ResizeNESW: return CursorIcon::ResizeNeSw;
        case ImGuiMouseCursor_ResizeNWSE: return CursorIcon::ResizeNwSe;
        case ImGuiMouseCursor_Hand: return CursorIcon::PointingHand;
        case ImGuiMouseCursor_NotAllowed: return CursorIcon::NotAllowed;
        default: return CursorIcon::Default;
    }
}

// ImGui's clipboard calls (the Copy, Cut and Paste keys of every window's text fields) go to the
// platform clipboard; the text read last stays alive in the registry until the next read. Pasted
// text has its CR LF line ends made LF.
const char* get_clipboard(void* user) {
    auto* held = static_cast<std::string*>(user);
    const std::string text = clipboard::read_text().value_or(std::string());
    held->clear();
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) *held += text[i];
    return held->c_str();
}

void set_clipboard(void*, const char* text) {
    if (Status st = clipboard::copy_text(text ? text : ""); !st) log::warn("quillmark::shell", "copy text: {}", st.error().to_string());
}

// Who has the keyboard as a pass begins, read from the state the previous pass left, before the
// toolkit acts on the pass's keys.
struct KeyboardAtStart {
    bool focus_shown = false;  // a widget shows the keyboard focus (its ring drawn)
    bool popup_open = false;   // a popup (a menu, a list, a modal dialog) is open
    bool drop_focus = false;   // this pass's Escape only drops the focus
};

// Notes in `in` whether a widget has the keys, and uses up an Escape that belongs to the toolkit:
// on a focused widget that does not read Escape itself (outside a modal dialog, which answers
// Escape on its own) it only drops the focus, and with a menu or list open it closes that.
// Windows that read Escape then never see it, whichever window of the layer they are.
KeyboardAtStart keyboard_before_pass(InputFrame& in) {
    const ImGuiContext& g = *GImGui;
    KeyboardAtStart k;
    k.focus_shown = g.NavWindow && g.NavId != 0 && !g.NavDisableHighlight;
    k.popup_open = g.OpenPopupStack.Size > 0;
    // A text field being edited is the active widget and keeps Escape from the toolkit's focus
    // handling (it ends its edit on it); so does one that Tab has just reached, whose edit
    // starts in this pass.
    const bool editing = (g.ActiveId != 0 && (g.ActiveIdUsingNavInputMask & (1u << ImGuiNavInput_Cancel)) != 0) ||
                         g.NavNextActivateId != 0;
    // An open popup has the keys as well: a menu or a list answers the arrows, Enter and
    // Escape itself.
    in.focus_on_widget = k.focus_shown || editing || k.popup_open;
    if (editing || !in.key_pressed_any_mods(Key::Escape)) return k;
    const bool modal = ImGui::GetTopMostPopupModal() != nullptr;
    if (modal || !(k.focus_shown || k.popup_open)) return k;
    k.drop_focus = k.focus_shown;
    for (auto& e : in.events)
        if (e.is_press(Key::Escape)) e.consumed = true;
    return k;
}

// Carries out the keyboard rules of the layer once the toolkit has read the pass's keys: Escape
// on a focused widget leaves no focus (the toolkit would put it on the widget's scroll area), and
// while no widget shows the focus and no popup is open, only Tab gives it: the arrows, Page Up,
// Page Down, Home and End neither focus a widget nor bring back a focus that a click left
// hidden, and an Escape shows none either.
void keyboard_after_new_frame(const KeyboardAtStart& k) {
    ImGuiContext& g = *GImGui;
    if (k.drop_focus) {
        g.NavId = 0;
        g.NavDisableHighlight = true;
    }
    if (k.focus_shown || k.popup_open) return;
    if (g.NavMoveSubmitted && !(g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing)) ImGui::NavMoveRequestCancel();
    if (g.NavInitRequestFromMove) {
        g.NavInitRequest = g.NavInitRequestFromMove = false;
        g.NavInitResultId = 0;
    }
    g.NavDisableHighlight = true;
}

// ImGui's item hook hands every item a pass adds to the GUI layer's Tab order.
void item_added(void* user, const ImRect& bb, ImGuiID id) {
    note_focusable_item(*static_cast<Context*>(user), RectF{bb.Min.x, bb.Min.y, bb.GetWidth(), bb.GetHeight()}, id);
}

void setup_imgui_io(ImGuiIO& io, std::string& clipboard_text) {
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    install_key_map(io);
    io.GetClipboardTextFn = get_clipboard;
    io.SetClipboardTextFn = set_clipboard;
    io.ClipboardUserData = &clipboard_text;
}
}  // namespace

ViewportRegistry::ViewportRegistry(Context& ctx, WindowBackend& backend) : ctx_(ctx), backend_(backend) {
    doomed_.reserve(8);
    ctx_.textures().set_uploader(backend_.uploader());
    ctx_.attach(this);
}

ViewportRegistry::~ViewportRegistry() {
    for (auto& [id, vp] : viewports_) destroy(*vp);
    viewports_.clear();
    for (auto& [id, warm] : warm_)
        if (warm.native) destroy_parked(*warm.native);
    warm_.clear();
    if (ctx_.viewports() == this) ctx_.attach(nullptr);
}

NativeWindow* ViewportRegistry::native(Id id) {
    auto it = viewports_.find(id);
    return it == viewports_.end() ? nullptr : it->second->native.get();
}

ImGuiContext* ViewportRegistry::imgui_context(Id id) {
    auto it = viewports_.find(id);
    return it == viewports_.end() ? nullptr : it->second->imgui;
}

bool ViewportRegistry::show(Id id, const ViewportDesc& desc, FunctionRef<void(Context&)> fn) {
    auto& slot = viewports_[id];
    if (!slot) {
        slot = std::make_unique<Viewport>();
        slot->id = id;
        slot->desc = desc;
        if (auto warm = warm_.find(id); warm != warm_.end() && warm->second.native && warm->second.native->gone()) {
            // Destroyed by another client while it waited: a new window takes its place.
            destroy_parked(*warm->second.native);
            warm->second.native.reset();
        }
        if (auto warm = warm_.find(id); warm != warm_.end() && warm->second.native) {
            slot->native = std::move(warm->second.native);
            slot->native->apply(desc, warm->second.desc);
        } else {
            slot->native = backend_.create_window(id, desc);
        }
        // Each appearance starts with a fresh ImGui context (no held keys, focus or hover of
        // the last one), also on a warm window.
        slot->imgui = ImGui::CreateContext(ctx_.fonts().imgui_atlas());
        ImGuiScope scope(slot->imgui);
        setup_imgui_io(ImGui::GetIO(), clipboard_text_);
        slot->native->init_renderer();
    } else if (!(desc == slot->desc)) {
        slot->native->apply(desc, slot->desc);
        slot->desc = desc;
    }
    Viewport& vp = *slot;
    vp.seen = true;
    // A viewport cannot run a pass inside its own pass.
    assert(!vp.in_pass && "viewport shown from inside its own pass");
    if (vp.in_pass) return false;
    vp.in_pass = true;

    ImGuiScope scope(vp.imgui);
    ImGuiIO& io = ImGui::GetIO();
    vp.native->begin_pass();

    const WindowMetrics metrics = vp.native->metrics();
    const double now = ctx_.time();
    InputFrame& in = vp.input;
    in.screen_size = metrics.inner_size;
    in.screen_pos = metrics.screen_pos;
    in.on_screen = metrics.on_screen;
    in.blended = metrics.blended;
    in.pixels_per_point = metrics.pixels_per_point;
    in.dt = vp.last_time < 0 ? 1.0f / 60 : float(now - vp.last_time);
    in.time = now;
    vp.last_time = now;
    // ImGui drops the characters typed in the pass in which a text field starts an edit that the
    // keyboard asked for (Tab, or a window's focus request such as Ctrl+F's): that pass takes no
    // input, which waits for the next pass, asked for at once. A pass never holds it twice.
    const ImGuiContext& g = *GImGui;
    const bool edit_starts = !vp.held_for_edit && (g.NavNextActivateId != 0 || (g.NavMoveSubmitted && (g.NavMoveFlags & ImGuiNavMoveFlags_FocusApi)));
    vp.held_for_edit = edit_starts;
    if (edit_starts) {
        in.events.clear();
        in.close_requested = false;
    }
    const bool more_input = edit_starts ? !vp.native->queue().empty() : vp.native->queue().take_pass(in);
    in.input_waiting = more_input;
    const bool had_input = !in.events.empty();

    Context::PassState state;
    state.parents.swap(vp.parents);  // keeps the stack's memory from pass to pass
    state.parents.clear();
    state.focusables.swap(vp.focusables);
    state.focusables.clear();
    state.last_focusables.swap(vp.last_focusables);
    state.hits.swap(vp.hits);
    state.hits.clear();
    state.last_hits.swap(vp.last_hits);
    state.viewport = id;
    state.input = &in;
    state.output = &vp.output;
    state.close_requested = in.close_requested || vp.native->take_close_request();
    Context::PassState* outer = ctx_.swap_pass(&state);

    PassOutput& out = vp.output;
    out.viewport = id;
    out.events.clear();
    out.draw_data = nullptr;
    if (A11yNode* root = ctx_.widget_info(id, Role::Window, desc.title, RectF{0, 0, metrics.inner_size.x, metrics.inner_size.y}))
        root->parent = 0;

    PassInput pass_in{id, in};
    for (const auto& p : ctx_.plugins()) p->input_hook(ctx_, pass_in);

    feed_imgui(in, io);
    if (vp.style_version != ctx_.style_version()) {
        ImGui::GetStyle() = ctx_.style().imgui;
        vp.style_version = ctx_.style_version();
    }
    io.FontDefault = ctx_.fonts().default_font();
    // Glyphs are rasterised at the desktop's scale; layout stays in points.
    io.FontGlobalScale = 1.0f / ctx_.fonts().scale();

    const KeyboardAtStart keyboard = keyboard_before_pass(in);
    if (!keyboard.popup_open) vp.focus_shown_outside_popups = keyboard.focus_shown;
    for (const InputEvent& e : in.events)
        if (e.kind == InputEvent::Kind::Preedit) vp.preedit = e.composition;
    ImGui::NewFrame();
    keyboard_after_new_frame(keyboard);
    const ImGuiID focus_at_start = GImGui->NavId;
    const ImVec2 ime_default = GImGui->PlatformImePos;
    const ImVec2 ime_unset(-FLT_MAX, -FLT_MAX);
    GImGui->PlatformImePos = ime_unset;
    ImGuiItemSink items{item_added, &ctx_};
    GImGui->TestEngine = &items;
    GImGui->TestEngineHookItems = true;
    fn(ctx_);
    finish_tab(ctx_);
    GImGui->TestEngineHookItems = false;
    GImGui->TestEngine = nullptr;
    // A pass that types into an ImGui text field and names no text input of its own hands the
    // field's caret over, so that the input method composes there.
    if (const auto caret = field_caret(ime_unset)) {
        if (!state.text_input) state.text_input = TextInputArea{*caret, *caret};
        // What is typed into the field (a committed composition among it) is drawn by ImGui
        // alone: its characters are noted, so that the atlas takes their glyphs in.
        for (const InputEvent& e : in.events)
            if (e.kind == InputEvent::Kind::Text && e.ch >= 0x80) {
                char utf8[5];
                ctx_.note_text(ImTextCharToUtf8(utf8, unsigned(e.ch)));
            }
        if (!vp.preedit.empty()) {
            ctx_.note_text(vp.preedit);
            paint_field_composition(vp.preedit, *caret);
        }
    } else {
        GImGui->PlatformImePos = ime_default;
    }
    // A popup that closed hands the keyboard focus back to the window under it, which shows its
    // ring again only where it showed before the popup opened: a focus that a click left hidden
    // stays hidden after a dialog answered from the keyboard.
    if (keyboard.popup_open && GImGui->OpenPopupStack.Size == 0 && !vp.focus_shown_outside_popups)
        GImGui->NavDisableHighlight = true;
    // Keyboard focus left on a widget that is no longer drawn (a closed prompt's button) is
    // dropped, so the window's keys and arrows do not act as if a widget held it.
    if (GImGui->NavId != 0 && GImGui->NavId == focus_at_start && !GImGui->NavIdIsAlive) {
        GImGui->NavId = 0;
        GImGui->NavDisableHighlight = true;
    }
    ImGui::Render();
    // A pass that draws characters the font atlas takes in only at its next rebuild would show
    // them as the atlas's fallback sign ("?"). It is not put on the screen (a window keeps what
    // it showed, a new one is mapped a pass later); the next pass, asked for at once, draws them
    // from their faces.
    const bool glyphs_pending = ctx_.fonts().glyphs_pending();
    out.a11y_nodes.resize(state.a11y_used);
    state.parents.swap(vp.parents);
    // This pass's order is the next pass's last order.
    vp.last_focusables.swap(state.focusables);
    vp.focusables.swap(state.last_focusables);
    vp.last_hits.swap(state.hits);
    vp.hits.swap(state.last_hits);

    out.close_requested = state.close_requested;
    out.draw_data = glyphs_pending ? nullptr : ImGui::GetDrawData();
    out.cursor = state.cursor ? *state.cursor : imgui_cursor(ImGui::GetMouseCursor());
    out.text_input = state.text_input;
    for (const auto& p : ctx_.plugins()) p->output_hook(ctx_, out);
    vp.native->present(out);
    out.draw_data = nullptr;

    ctx_.swap_pass(outer);
    vp.in_pass = false;

    // Input that waits for the next pass, and the pass after an input (so that hover and
    // active states settle), each take one more frame.
    if (more_input || had_input) ctx_.request_repaint(RepaintCause::here("input"));
    if (glyphs_pending) ctx_.request_repaint(RepaintCause::here("glyphs"));
    if (io.WantTextInput) ctx_.request_repaint_after(std::chrono::milliseconds(500), RepaintCause::here("caret"));
    return state.close_requested;
}

void ViewportRegistry::destroy(Viewport& vp) {
    if (vp.imgui) {
        ImGuiScope scope(vp.imgui);
        vp.native->shutdown_renderer();
        ImGui::DestroyContext(vp.imgui);
        scope.forget(vp.imgui);
        vp.imgui = nullptr;
    }
    vp.native.reset();
}

void ViewportRegistry::keep_warm(Id id, const ViewportDesc& parked) {
    Warm& warm = warm_[id];
    if (warm.native || viewports_.count(id)) return;
    ViewportDesc hidden = parked;
    hidden.visible = false;
    warm.desc = hidden;
    warm.native = backend_.create_window(id, hidden);
    // The renderer needs an ImGui context to be made in; the window sets it aside at once.
    ImGuiContext* scratch = ImGui::CreateContext(ctx_.fonts().imgui_atlas());
    {
        ImGuiScope scope(scratch);
        warm.native->init_renderer();
        warm.native->park();
    }
    ImGui::DestroyContext(scratch);
}

bool ViewportRegistry::parked(Id id) const {
    auto it = warm_.find(id);
    return it != warm_.end() && it->second.native;
}

void ViewportRegistry::park(Viewport& vp, Warm& warm) {
    // The window goes off screen and waits at its place and size: its next appearance most
    // likely wants the same (an overlay of the same desktop), and then draws its first frame
    // into buffers that are ready rather than into new ones.
    ViewportDesc hidden = vp.desc;
    hidden.visible = false;
    ImGuiScope scope(vp.imgui);
    vp.native->apply(hidden, vp.desc);
    vp.native->park();
    ImGui::DestroyContext(vp.imgui);
    scope.forget(vp.imgui);
    vp.imgui = nullptr;
    warm.desc = std::move(hidden);
    warm.native = std::move(vp.native);
}

void ViewportRegistry::destroy_parked(NativeWindow& native) {
    ImGuiContext* scratch = ImGui::CreateContext(ctx_.fonts().imgui_atlas());
    {
        ImGuiScope scope(scratch);
        native.init_renderer();
        native.shutdown_renderer();
    }
    ImGui::DestroyContext(scratch);
}

void ViewportRegistry::end_frame() {
    doomed_.clear();
    // A window another client destroyed has told its viewport's pass that it closed: the
    // viewport ends with the frame, so that the next one shown under its id (a window opened
    // again at once) gets a window of its own rather than the closed one's close.
    for (auto& [id, vp] : viewports_) {
        if (!vp->seen || vp->native->gone()) doomed_.push_back(id);
        vp->seen = false;
    }
    for (Id id : doomed_) {
        auto it = viewports_.find(id);
        if (auto warm = warm_.find(id); warm != warm_.end() && !warm->second.native && !it->second->native->gone())
            park(*it->second, warm->second);
        else
            destroy(*it->second);
        viewports_.erase(it);
    }
}

bool run_frame(Context& ctx, App& app, const ViewportDesc& root) {
    const bool exit = ctx.show_viewport_immediate(kRootViewport, root, [&](Context& c) {
        app.frame_logic(c);
        app.frame_ui(c);
    });
    ctx.end_frame();
    return exit || ctx.exit_requested();
}

}  // namespace qm::gui
