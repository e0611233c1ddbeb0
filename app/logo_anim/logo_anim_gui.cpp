// The player's state and texture sink in the GUI context, the small turning orb and glow sprites.
#include "app/logo_anim/logo_anim_gui.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <map>
#include <mutex>
#include <numbers>

#include "app/gui/rect.hpp"
#include "platform/system/system.hpp"

namespace qm::logo_anim {

namespace {

// The sink of one GUI context: textures are kept by id so that the player can name them.
class GuiSink final : public Context {
public:
    explicit GuiSink(gui::Context& ctx) : ctx_(ctx) {}
    // Zero, negative and NaN scales fall back to 1, so sizes multiplied by this never collapse.
    float pixels_per_point() override {
        const float p = ctx_.input().pixels_per_point;
        return p > 0 ? p : 1.0f;
    }
    // A new frame repaints the window only while something shows the orb: frames made ahead of
    // need (the shell's idle start, the Settings window's tick) cost no window frames.
    std::function<void()> repaint_handle() override {
        // The callback holds its own shares of the handle and the time stamp and does not capture
        // `this`, so it can run on another thread without touching the sink. With the orb last
        // shown at 10.0 s, a frame arriving at 11.4 s repaints and one at 11.6 s does not.
        return [h = ctx_.repaint_handle(), shown = shown_] {
            if (h->now() - shown->load(std::memory_order_relaxed) < 1.5)
                h->request_now(gui::RepaintCause::here("logo-anim frame"));
        };
    }
    void note_shown() { shown_->store(ctx_.time(), std::memory_order_relaxed); }
    TextureId create_texture(std::string_view name, const ColorImage& image) override {
        // Ids count up from 1 and a freed one is not handed out again, so an old id cannot name a
        // newer texture.
        const TextureId id = next_++;
        textures_[id] = upload(name, image);
        return id;
    }
    void update_texture(TextureId id, const ColorImage& image) override {
        // The new image is uploaded as a fresh texture under the same id and name, so the player's
        // id stays good. An unknown id is ignored.
        auto it = textures_.find(id);
        if (it != textures_.end()) it->second = upload(it->second.name(), image);
    }
    void free_texture(TextureId id) override { textures_.erase(id); }
    gui::Texture texture(TextureId id) const {
        auto it = textures_.find(id);
        return it == textures_.end() ? gui::Texture{} : it->second;
    }

private:
    gui::Texture upload(std::string_view name, const ColorImage& image) {
        gui::TextureOptions o;  // linear both ways, clamped edges
        return ctx_.textures().load_raw(name, image.width, image.height, image.rgba.data(), o);
    }
    gui::Context& ctx_;
    // The start value lies far in the past, so no frame asks for a repaint before the orb is first
    // shown.
    std::shared_ptr<std::atomic<double>> shown_ = std::make_shared<std::atomic<double>>(-1e9);
    std::map<TextureId, gui::Texture> textures_;
    TextureId next_ = 1;
};

// Later calls return the same sink, which matters because texture ids mean something only in the
// sink that gave them out.
GuiSink& gui_sink(gui::Context& ctx) {
    auto& s = ctx.memory().get_or_insert_with<std::shared_ptr<GuiSink>>(
        gui::make_id(0, "quillmark_logo_anim_sink"), [&] { return std::make_shared<GuiSink>(ctx); });
    return *s;
}

// The input time: once per 1.2 s a turn, starting from the still frame.
double busy_phase(gui::Context& ctx) { return ctx.time() / 1.2 + 1.0 / 16.0; }

gui::Texture small_orb(gui::Context& ctx, uint32_t pixels) {
    // Noted even when no frame exists yet, so that the first one to arrive wakes the window.
    gui_sink(ctx).note_shown();
    auto st = state(ctx);
    const auto id = paint_small_orb(*st, sink(ctx), busy_phase(ctx), pixels);
    return id ? texture_of(ctx, *id) : gui::Texture{};
}

}  // namespace

void install_desktop_hooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        install_animation_setting_reader([] { return system::desktop_animations_enabled(); });
        // A higher nice value yields more to other threads: 19 for Lowest, 5 for any other
        // priority.
        install_priority_setter([](Priority p) { system::set_thread_nice(p == Priority::Lowest ? 19 : 5); });
    });
}

std::shared_ptr<SharedState> state(gui::Context& ctx) {
    // The hooks go in before the clock is made, so no state made here starts without them.
    return ctx.memory().get_or_insert_with<std::shared_ptr<SharedState>>(gui::make_id(0, "quillmark_logo_anim"), [] {
        install_desktop_hooks();
        return new_clock();
    });
}

Context& sink(gui::Context& ctx) { return gui_sink(ctx); }

gui::Texture texture_of(gui::Context& ctx, TextureId id) { return gui_sink(ctx).texture(id); }

void tick(gui::Context& ctx, bool defer) {
    auto st = state(ctx);
    // Does not note the orb as shown, so frames produced ahead this way repaint nothing.
    tick(*st, sink(ctx), sink(ctx).pixels_per_point(), defer);
}

void note_shown(gui::Context& ctx) { gui_sink(ctx).note_shown(); }

gui::Texture current_texture(gui::Context& ctx, double t) {
    note_shown(ctx);
    auto st = state(ctx);
    const auto id = current_texture(*st, sink(ctx), t);
    return id ? texture_of(ctx, *id) : gui::Texture{};
}

gui::Response logo_button(gui::Ui& ui, float size) {
    gui::Context& ctx = ui.ctx();
    const gui::Response r = ui.allocate_exact({size, size}, gui::Sense::Hover);
    // Returning here also skips the repaint request, so a logo scrolled out of view does not keep
    // the window drawing.
    if (!ui.is_visible(r.rect)) return r;
    gui::Painter p = ui.painter();
    // Points to whole pixels: 16 points at scale 1.5 give 24. A negative size becomes 0 before the
    // unsigned cast.
    const auto n = static_cast<uint32_t>(std::lround(std::max(sink(ctx).pixels_per_point() * size, 0.0f)));
    if (gui::Texture t = small_orb(ctx, n)) {
        p.image(t, r.rect);
    } else {
        // The frames are not there yet: a spinner, three quarters of a circle turning once a second.
        const PtF c = gui::centre(r.rect);
        // The inset keeps the 1.5-point stroke inside the area: size 16 gives a radius of 6.5.
        const float radius = size / 2 - 1.5f;
        const double start = std::fmod(ctx.time(), 1.0) * 2 * std::numbers::pi;
        std::vector<PtF> arc;
        // 25 points make 24 segments of 11.25 degrees, 270 in all.
        for (int i = 0; i <= 24; ++i) {
            const double a = start + i * (1.5 * std::numbers::pi / 24);
            arc.push_back({c.x + radius * float(std::cos(a)), c.y + radius * float(std::sin(a))});
        }
        const ImVec4 fg = ImGui::GetStyleColorVec4(ImGuiCol_Text);
        // Colours are premultiplied: 0.8 at alpha 0.5 gives 0.4, stored as 102. byte(1.0f) yields
        // the alpha itself.
        auto byte = [&](float v) { return static_cast<uint8_t>(std::lround(std::clamp(v * fg.w, 0.0f, 1.0f) * 255)); };
        p.polyline(arc, false, {1.5f, gui::Color32{byte(fg.x), byte(fg.y), byte(fg.z), byte(1.0f)}});
    }
    ctx.request_repaint();
    return r;
}

bool busy_orb(gui::Context& ctx, gui::Painter& painter, RectF rect) {
    const auto n = static_cast<uint32_t>(std::lround(std::max(rect.w * sink(ctx).pixels_per_point(), 0.0f)));
    gui::Texture t = small_orb(ctx, n);
    // Tells the caller that the place is still empty, so it can draw something else.
    if (!t) return false;
    painter.image(t, rect);
    ctx.request_repaint();
    return true;
}

void paint_mote(gui::Painter& painter, float cx, float cy, float radius, uint32_t colour, float opacity,
                bool additive) {
    const MoteMesh mesh = mote_mesh(cx, cy, radius, colour, opacity, additive);
    std::vector<PtF> points;
    std::vector<gui::Color32> colours;
    points.reserve(mesh.vertices.size());
    colours.reserve(mesh.vertices.size());
    // Both arrays keep the mesh's vertex order, as its indices address points and colours alike.
    for (const MoteVertex& v : mesh.vertices) {
        points.push_back({v.x, v.y});
        colours.push_back({v.r, v.g, v.b, v.a});
    }
    painter.premultiplied_mesh(points, colours, mesh.indices);
}

}  // namespace qm::logo_anim
