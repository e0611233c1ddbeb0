// GLFW windows, their GL contexts and input callbacks (the GL side is glfw_gl.cpp).
#define GL_GLEXT_PROTOTYPES
#include <GLFW/glfw3.h>

#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include "app/gui/glfw_backend.hpp"
#include "app/gui/damage.hpp"
#include "app/gui/glfw_gl.hpp"
#include "app/gui/glfw_keys.hpp"
#include "app/gui/scale.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "platform/gui_x11/gui_x11.hpp"
#include "platform/process/process.hpp"
#include "platform/x11/x11.hpp"

namespace qm::gui {

namespace {
constexpr std::string_view kLog = "quillmark::gui";

std::string& renderer_text() {
    static std::string text;
    return text;
}

// What the window manager is told about a viewport.
gui_x11::WindowTraits traits_of(const ViewportDesc& d) {
    gui_x11::WindowTraits t;
    t.type = static_cast<gui_x11::WindowType>(d.window_type);
    t.above = d.level == WindowLevel::AlwaysOnTop;
    t.below = d.level == WindowLevel::AlwaysOnBottom;
    t.skip_taskbar = !d.taskbar;
    t.override_redirect = d.override_redirect;
    t.focusable = d.focusable;
    t.focus_on_map = d.active;
    return t;
}
static_assert(int(WindowType::Splash) == int(gui_x11::WindowType::Splash), "window types in the same order");
static_assert(int(CursorIcon::Hidden) == int(gui_x11::PointerShape::Hidden), "pointer shapes in the same order");

void glfw_error(int code, const char* text) { log::warn(kLog, "GLFW error {:#x}: {}", code, text); }

// All the sizes go into one property write, so a window manager never sees a part of them.
void set_icons(GLFWwindow* w, const std::vector<std::shared_ptr<const Rgba>>& icons) {
    std::vector<GLFWimage> images;
    for (const auto& icon : icons)
        if (icon && !icon->empty())
            images.push_back({int(icon->width()), int(icon->height()), const_cast<unsigned char*>(icon->data().data())});
    glfwSetWindowIcon(w, int(images.size()), images.empty() ? nullptr : images.data());
}

}  // namespace

struct GlfwBackend::Impl {
    Context& ctx;
    GLFWwindow* root = nullptr;
    bool root_handed_out = false;
    // The desktop's pixels per point, and when the DPI was last read (context time).
    float scale = 1.0f;
    double scale_read_at = -1e300;
    gl::GlTextures textures{root};
    std::array<uint64_t, kCursorIcons> cursors{};  // made on first use
    // Whether a compositing manager runs, and when that was last asked (context time).
    bool compositing = false;
    double compositing_read_at = -1e300;
    explicit Impl(Context& c) : ctx(c) {}
    // Whether a compositing manager runs, asked of the server at most once a second.
    bool compositing_now() {
        const double now = ctx.time();
        if (now - compositing_read_at >= 1.0 || now < compositing_read_at) {
            compositing = gui_x11::compositing_manager_runs();
            compositing_read_at = now;
        }
        return compositing;
    }
    uint64_t cursor(CursorIcon icon) {
        auto& c = cursors[size_t(icon)];
        if (!c) c = gui_x11::make_cursor(static_cast<gui_x11::PointerShape>(icon));
        return c;
    }
};

namespace {

GLFWwindow* make_window(const ViewportDesc& desc, GLFWwindow* share, float scale) {
    glfwDefaultWindowHints();
    if (gl::robust_contexts()) glfwWindowHint(GLFW_CONTEXT_ROBUSTNESS, GLFW_LOSE_CONTEXT_ON_RESET);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_DECORATED, desc.decorations);
    glfwWindowHint(GLFW_RESIZABLE, desc.resizable);
    // A window gets an alpha channel only where a compositing manager blends it with what lies
    // below. Elsewhere nothing does, and a window manager's frame around a window with one is
    // made with it too and shows black wherever the window does not cover it: on a busy desktop
    // for a moment as a pin grows, and after the window closed until the manager takes the frame
    // down. The GL's buffer keeps its alpha either way (a click-through window is shaped to it).
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, desc.transparent && gui_x11::compositing_manager_runs());
    glfwWindowHint(GLFW_FOCUSED, desc.active);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, desc.active);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "quillmark");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "quillmark");
    const PixelGeometry g = pixel_geometry(std::nullopt, desc.inner_size.value_or(PtF{800, 600}), std::nullopt, scale);
    return glfwCreateWindow(g.size.x, g.size.y, desc.title.c_str(), nullptr, share);
}

class GlfwWindow : public NativeWindow {
public:
    GlfwWindow(GlfwBackend::Impl& b, GLFWwindow* w, bool owned, const ViewportDesc& desc)
        : b_(b), w_(w), owned_(owned), visible_(desc.visible), focusable_(desc.focusable), scale_(b.scale),
          min_size_(desc.min_inner_size) {
        glfwSetWindowUserPointer(w_, this);
        glfwSetKeyCallback(w_, on_key);
        glfwSetCharCallback(w_, on_char);
        glfwSetCursorPosCallback(w_, on_cursor);
        glfwSetCursorEnterCallback(w_, on_enter);
        glfwSetMouseButtonCallback(w_, on_button);
        glfwSetScrollCallback(w_, on_scroll);
        glfwSetWindowFocusCallback(w_, on_focus);
        glfwSetWindowCloseCallback(w_, on_close);
        glfwSetWindowRefreshCallback(w_, on_refresh);
        glfwSetWindowSizeCallback(w_, on_size);
        glfwSetWindowPosCallback(w_, on_pos);
        gui_x11::set_preedit_callback(w_, on_preedit);

        const PixelGeometry g = geometry(desc);
        if (g.position) glfwSetWindowPos(w_, g.position->x, g.position->y);
        set_limits(g.min_size);
        // Set before the window is first mapped: a window manager that finds a window without an
        // icon gives it one of its own, which could land after ours.
        if (!desc.icons.empty()) set_icons(w_, desc.icons);
        gui_x11::watch_destruction(w_);
        gui_x11::apply_before_map(w_, traits_of(desc));
        if (desc.mouse_passthrough) gui_x11::set_passthrough(w_, true);
        // A window is mapped by the pass that first paints it (present), never empty.
        map_pending_ = desc.visible && owned_;
        shape_first_frame_ = desc.transparent && desc.mouse_passthrough;
        glfwGetWindowPos(w_, &x_, &y_);
        glfwGetFramebufferSize(w_, &drawn_w_, &drawn_h_);  // the GL's buffers are made at this size
        alpha_ = gui_x11::has_alpha(w_);
    }

    ~GlfwWindow() override {
        glfwSetWindowUserPointer(w_, nullptr);
        if (background_) gui_x11::drop_background_image(w_, background_);
        if (owned_) {
            if (glfwGetCurrentContext() == w_) glfwMakeContextCurrent(b_.root);
            glfwDestroyWindow(w_);
        }
    }

    void apply(const ViewportDesc& d, const ViewportDesc& p) override {
        if (gone()) return;
        if (d.title != p.title) glfwSetWindowTitle(w_, d.title.c_str());
        const PixelGeometry g = geometry(d);
        if (g.position && d.position != p.position) glfwSetWindowPos(w_, g.position->x, g.position->y);
        if (d.inner_size && d.inner_size != p.inner_size) glfwSetWindowSize(w_, g.size.x, g.size.y);
        if (d.min_inner_size != p.min_inner_size) set_limits(g.min_size);
        min_size_ = d.min_inner_size;
        if (d.decorations != p.decorations) glfwSetWindowAttrib(w_, GLFW_DECORATED, d.decorations);
        if (d.resizable != p.resizable) glfwSetWindowAttrib(w_, GLFW_RESIZABLE, d.resizable);
        if (d.icons != p.icons) set_icons(w_, d.icons);
        if (d.transparent != p.transparent)
            log::debug(kLog, "transparency of \"{}\" is fixed when its window is made", d.title);
        gui_x11::apply_mapped(w_, traits_of(d), traits_of(p));
        focusable_ = d.focusable;
        if (d.mouse_passthrough != p.mouse_passthrough)
            gui_x11::set_passthrough(w_, d.mouse_passthrough);
        if (d.visible != p.visible) {
            if (!d.visible)
                glfwHideWindow(w_);
            else if (painted_)
                glfwShowWindow(w_);
            map_pending_ = d.visible && !painted_;
            visible_ = d.visible;
            forget_pixels();
        }
    }

    InputQueue& queue() override { return queue_; }

    // The inner size in points at the desktop's scale; the position stays in pixels.
    WindowMetrics metrics() override {
        // A destroyed window keeps the size it had; the server has none to give.
        if (!gone()) glfwGetWindowSize(w_, &width_, &height_);
        // A window of ours goes on screen with its first painted frame (present).
        return {to_points(PtF{float(width_), float(height_)}, scale_), scale_, PtF{float(x_), float(y_)},
                painted_ || !owned_, alpha_ && b_.compositing_now()};
    }

    // A window that another client destroyed is a closed window, every pass until it goes.
    bool take_close_request() override { return gone(); }

    void start_move() override {
        if (gone() || !painted_ || !visible_) return;
        const auto p = gui_x11::root_pointer(w_);
        if (!p) return;
        int x = 0, y = 0;
        glfwGetWindowPos(w_, &x, &y);
        if (!p->primary_down) {
            // The button went up before this pass saw the drag: a busy machine handed over the
            // press, the moves and the release together. The window goes where the drag ended,
            // the place of the press under the release.
            const auto end = queue_.waiting_release(PointerButton::Primary);
            if (end && primary_press_)
                glfwSetWindowPos(w_, x + to_pixels(end->x, scale_) - primary_press_->x,
                                 y + to_pixels(end->y, scale_) - primary_press_->y);
            return;
        }
        // The move keeps the place of the press under the pointer: the pass that starts it
        // comes once the pointer has gone some way from there.
        const PtPx held = primary_press_.value_or(PtPx{p->x - x, p->y - y});
        if (gui_x11::hand_move_to_window_manager(w_, x + held.x, y + held.y, p->x, p->y)) {
            // The button's release goes to the window manager now: the press ends here, as far
            // as the window is concerned, or its widgets would take the button for held.
            const PtF at = pointer_.value_or(to_points(PtF{float(held.x), float(held.y)}, scale_));
            queue_.push_button(PointerButton::Primary, false, at, mods_, b_.ctx.time());
            primary_press_.reset();
            b_.ctx.request_repaint(RepaintCause::here("move"));
            return;
        }
        // Nobody else moves windows: the window follows the pointer itself until the button
        // goes up.
        self_move_ = held;
        follow_pointer();
    }

    void set_opacity(float opacity) override {
        opacity = std::isfinite(opacity) ? std::clamp(opacity, 0.0f, 1.0f) : 1.0f;
        if (opacity == opacity_ || gone()) return;
        opacity_ = opacity;
        glfwSetWindowOpacity(w_, opacity);
    }

    void init_renderer() override {
        glfwMakeContextCurrent(w_);
        if (kept_) {
            // The renderer set aside by park(): its shaders and buffers are in this very context.
            ImGuiIO& io = ImGui::GetIO();
            io.BackendRendererUserData = kept_->data;
            io.BackendRendererName = kept_->name;
            io.BackendFlags |= kept_->flags;
            io.Fonts->SetTexID(b_.ctx.font_texture().imgui_id());
            kept_.reset();
            renderer_ = true;
            return;
        }
        // Each ImGui context has its own renderer; the font atlas texture is the GUI
        // context's, shared by all, so the renderer's own copy is dropped at once (and its
        // shutdown then leaves the shared texture alone). That copy is made from an empty atlas
        // of its own: the shared atlas keeps no pixels once uploaded, and building them again
        // here would cost a rebuild and their memory for every window.
        if (!ImGui_ImplOpenGL3_Init("#version 330 core")) {
            // Its GL functions could not be found: the window's passes run, drawn nowhere.
            log::error(kLog, "a window has no renderer: the OpenGL functions could not be loaded");
            return;
        }
        ImGuiIO& io = ImGui::GetIO();
        ImFontAtlas* shared = io.Fonts;
        ImFontAtlas scratch;
        io.Fonts = &scratch;
        ImGui_ImplOpenGL3_CreateDeviceObjects();
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        io.Fonts = shared;
        io.Fonts->SetTexID(b_.ctx.font_texture().imgui_id());
        glfwSwapInterval(0);
        copy_back_ = gui_x11::can_copy_back_buffer(w_);
        renderer_ = true;
    }

    void shutdown_renderer() override {
        if (!renderer_) return;
        // The renderer's objects are shared with the root's context.
        glfwMakeContextCurrent(gone() ? b_.root : w_);
        ImGui_ImplOpenGL3_Shutdown();
        renderer_ = false;
        ImGui::GetIO().Fonts->SetTexID(b_.ctx.font_texture().imgui_id());
    }

    void park() override {
        spot_.reset();
        if (renderer_) {
            ImGuiIO& io = ImGui::GetIO();
            kept_ = KeptRenderer{io.BackendRendererUserData, io.BackendRendererName,
                                 io.BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset};
            io.BackendRendererUserData = nullptr;
            io.BackendRendererName = nullptr;
            io.BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
            renderer_ = false;
        }
        if (background_) gui_x11::drop_background_image(w_, background_);
        background_ = 0;
        painted_ = false;
        map_pending_ = false;
        exposed_ = false;
        forget_pixels();
        queue_ = InputQueue{};
        pointer_.reset();
        primary_press_.reset();
        self_move_.reset();
        mods_ = Modifiers{};
        if (gone()) return;
        // A swap, unseen, then a clear at the parked size let the GL make its buffers at that
        // size (and drop any of another size), ready for the next appearance.
        glfwMakeContextCurrent(w_);
        glfwSwapBuffers(w_);
        glfwGetFramebufferSize(w_, &drawn_w_, &drawn_h_);
        glViewport(0, 0, std::max(1, drawn_w_), std::max(1, drawn_h_));
        glClear(GL_COLOR_BUFFER_BIT);
        glFlush();
    }

    void begin_pass() override {
        if (gone()) {
            glfwMakeContextCurrent(b_.root);
        } else {
            if (b_.scale != scale_) rescale(b_.scale);
            glfwMakeContextCurrent(w_);
        }
        if (!renderer_) return;
        ImGui_ImplOpenGL3_NewFrame();
        // A rebuilt atlas has a new texture; the renderer reads the id from the atlas.
        ImGui::GetIO().Fonts->SetTexID(b_.ctx.font_texture().imgui_id());
    }

    void present(const PassOutput& out) override {
        if (out.text_input && !gone()) set_input_spot(*out.text_input);
        if (!visible_ || !out.draw_data || gone() || !renderer_) return;
        glfwMakeContextCurrent(w_);
        int fw = 0, fh = 0;
        glfwGetFramebufferSize(w_, &fw, &fh);
        // A window resized since its last drawing (its own zoom, a warm window taken up) is drawn
        // whole. The GL reads the window's size again only after a swap, so one that is not
        // swapped every frame swaps once first: an unmapped window unseen, one whose back buffer
        // keeps the last frame showing that frame once more. Drawn into buffers of the old size
        // the frame would be cut, and copying it out past their edges fails.
        if (fw != drawn_w_ || fh != drawn_h_) {
            forget_pixels();
            if (map_pending_ || copy_back_) glfwSwapBuffers(w_);
        }
        ImDrawData& data = *const_cast<ImDrawData*>(out.draw_data);
        const std::optional<RectF> damage =
            damage_.update(data, [this](uint64_t texture) { return b_.textures.version(texture); });
        // A pass that draws what the window already shows is not drawn again (the pass after
        // an input, a repaint that changed nothing): the window keeps its pixels.
        if (damage && (damage->w <= 0 || damage->h <= 0)) {
            set_cursor(out.cursor);
            return;
        }
        // With a back buffer that keeps its pixels between frames, only what changed is drawn
        // and put on the screen (a typed letter, a caret), never the whole window.
        PxRect area{0, 0, fw, fh};
        if (copy_back_ && damage && !map_pending_) {
            area = damage_pixels(data, *damage, fw, fh);
            if (area.w <= 0 || area.h <= 0) {
                set_cursor(out.cursor);
                return;
            }
            clip_draw_data(data, area);
        }
        drawn_w_ = fw;
        drawn_h_ = fh;
        glViewport(0, 0, fw, fh);
        glClearColor(0, 0, 0, 0);
        glEnable(GL_SCISSOR_TEST);
        glScissor(area.x, fh - area.y - area.h, area.w, area.h);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        ImGui_ImplOpenGL3_RenderDrawData(&data);
        if (map_pending_) {
            // Only a pass that drew something maps the window, with that frame as its background.
            if (out.draw_data->TotalVtxCount == 0) return;
            map_with_frame(fw, fh);
        }
        // Copying the back buffer out (rather than swapping) keeps it whole for the next frame.
        if (copy_back_)
            gui_x11::copy_back_buffer(w_, area.x, fh - area.y - area.h, area.w, area.h);
        else
            glfwSwapBuffers(w_);
        gl::check_gpu_after_swap();
        if (background_ && exposed_) {
            // A frame was presented on the mapped window: its own drawing shows from now on.
            gui_x11::drop_background_image(w_, background_);
            background_ = 0;
        }
        set_cursor(out.cursor);
    }

    uint64_t native_handle() const override { return gui_x11::native_window(w_); }
    std::optional<std::pair<int32_t, int32_t>> input_method_spot() override {
        if (gone()) return std::nullopt;
        return gui_x11::input_spot(w_);
    }
    bool gone() const override { return gui_x11::window_gone(w_); }

private:
    static GlfwWindow* self(GLFWwindow* w) { return static_cast<GlfwWindow*>(glfwGetWindowUserPointer(w)); }

    // The window's pixels are gone: the next pass is presented, whole.
    void forget_pixels() { damage_.forget(); }
    // The input method composes where the caret stands: the spot is the caret's foot, on the
    // base line of the text it is in. It is handed over only when it moved, since each change
    // is a round trip to the input method.
    void set_input_spot(const TextInputArea& t) {
        const std::pair<int32_t, int32_t> spot{int32_t(std::lround(t.caret.x * scale_)),
                                               int32_t(std::lround((t.caret.y + t.caret.h) * scale_))};
        if (spot_ == spot) return;
        spot_ = spot;
        gui_x11::set_input_spot(w_, spot.first, spot.second);
    }
    void set_cursor(CursorIcon c) {
        if (c == cursor_) return;
        cursor_ = c;
        gui_x11::define_cursor(w_, b_.cursor(cursor_));
    }
    // Maps the window with the frame just drawn into its back buffer as the background that the
    // server paints at once, until a swap on the mapped window replaces it.
    void map_with_frame(int fw, int fh) {
        if (fw > 0 && fh > 0) {
            // The read-back goes into memory kept between first frames: a new buffer is a
            // frame's worth of fresh pages to fault in before the window can go on screen.
            uint8_t* pixels = gui_x11::background_buffer(fw, fh);
            glReadBuffer(GL_BACK);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, fw, fh, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
            // GL's rows run bottom up.
            const size_t row = size_t(fw) * 4;
            for (int y = 0; y < fh / 2; ++y)
                std::swap_ranges(pixels + size_t(y) * row, pixels + size_t(y + 1) * row, pixels + size_t(fh - 1 - y) * row);
            // A see-through overlay (a frame around something) is cut to what it draws.
            if (shape_first_frame_) gui_x11::shape_to_alpha(w_, pixels, fw, fh);
            background_ = gui_x11::set_background_image(w_, pixels, fw, fh);
        }
        exposed_ = false;
        glfwShowWindow(w_);
        painted_ = true;
        map_pending_ = false;
    }
    PixelGeometry geometry(const ViewportDesc& d) const {
        return pixel_geometry(d.position, d.inner_size.value_or(PtF{1, 1}), d.min_inner_size, scale_);
    }
    void set_limits(const std::optional<PtPx>& min) {
        if (min)
            glfwSetWindowSizeLimits(w_, min->x, min->y, GLFW_DONT_CARE, GLFW_DONT_CARE);
        else
            glfwSetWindowSizeLimits(w_, GLFW_DONT_CARE, GLFW_DONT_CARE, GLFW_DONT_CARE, GLFW_DONT_CARE);
    }
    // The desktop's scale changed: the window keeps its size in points (and its top-left corner).
    void rescale(float to) {
        int w = 0, h = 0;
        glfwGetWindowSize(w_, &w, &h);
        const float from = scale_;
        scale_ = to;
        if (min_size_) set_limits(pixel_geometry(std::nullopt, PtF{1, 1}, min_size_, scale_).min_size);
        if (w > 0 && h > 0) glfwSetWindowSize(w_, rescaled_pixels(w, from, to), rescaled_pixels(h, from, to));
    }
    PtF point_of(double x, double y) const { return to_points(PtF{float(x), float(y)}, scale_); }
    // A move of the window's own (start_move): the window goes where the pointer is now, or the
    // move ends once the primary button is up.
    void follow_pointer() {
        if (!self_move_ || gone()) return;
        const auto p = gui_x11::root_pointer(w_);
        if (!p || !p->primary_down) {
            self_move_.reset();
            return;
        }
        glfwSetWindowPos(w_, p->x - self_move_->x, p->y - self_move_->y);
    }
    void arrived() { b_.ctx.request_repaint(RepaintCause::here("input")); }

    static void on_key(GLFWwindow* w, int key, int scancode, int action, int mods) {
        auto* s = self(w);
        if (!s) return;
        Modifiers m = map_mods(mods);
        fold_modifier_key(key, action != GLFW_RELEASE, m);
        const Key physical = map_key(key);
        InputEvent e = InputEvent::key_event(logical_key(key, scancode, physical), action != GLFW_RELEASE, m,
                                             action == GLFW_REPEAT);
        e.physical = physical;
        s->queue_.push(e);
        s->mods_ = m;
        if (action != GLFW_RELEASE) s->press_repeated_ = action == GLFW_REPEAT;
        s->arrived();
    }
    static void on_char(GLFWwindow* w, unsigned int c) {
        if (auto* s = self(w)) {
            // A character follows the key press that typed it: the repeat of a held key types
            // a repeated character.
            InputEvent e = InputEvent::text(char32_t(c));
            e.repeat = s->press_repeated_;
            s->queue_.push(e);
            s->arrived();
        }
    }
    static void on_preedit(GLFWwindow* w, const char* text) {
        if (auto* s = self(w)) {
            s->queue_.push(InputEvent::preedit(text ? text : ""));
            s->arrived();
        }
    }
    static void on_cursor(GLFWwindow* w, double x, double y) {
        if (auto* s = self(w)) {
            s->follow_pointer();
            s->pointer_ = s->point_of(x, y);
            s->queue_.push(InputEvent::moved(*s->pointer_));
            s->arrived();
        }
    }
    static void on_enter(GLFWwindow* w, int entered) {
        if (auto* s = self(w)) {
            if (!entered) s->queue_.push(InputEvent::gone());
            s->arrived();
        }
    }
    static void on_button(GLFWwindow* w, int button, int action, int mods) {
        auto* s = self(w);
        if (!s || button < 0 || button >= kPointerButtons) return;
        // GLFW hands no position with a button: the press is placed where the event stream put
        // the pointer (moves and crossings come in order), not where it is now, which after a
        // quick drag is already the end point.
        if (!s->pointer_) {
            double x = 0, y = 0;
            glfwGetCursorPos(w, &x, &y);
            s->pointer_ = s->point_of(x, y);
        }
        s->queue_.push_button(PointerButton(button), action == GLFW_PRESS, *s->pointer_, map_mods(mods),
                              s->b_.ctx.time());
        if (action == GLFW_PRESS && s->focusable_ && !s->focused_) gui_x11::focus_on_press(w);
        if (button == GLFW_MOUSE_BUTTON_LEFT) {
            if (action == GLFW_PRESS)
                s->primary_press_ = PtPx{to_pixels(s->pointer_->x, s->scale_), to_pixels(s->pointer_->y, s->scale_)};
            else
                s->self_move_.reset();
        }
        s->arrived();
    }
    static void on_scroll(GLFWwindow* w, double dx, double dy) {
        if (auto* s = self(w)) {
            // The wheel carries the modifiers held as it turned, which the server stamped on the
            // turn: a window without the keyboard (a pin the user has not clicked) hears of no
            // modifier key, and on a busy machine the keys may be up by the time the turn is
            // handed on here. Without that stamp, what the server says is held now.
            Modifiers m = s->mods_;
            if (const auto held = gui_x11::take_wheel_modifiers(w)) {
                m.shift = held->shift;
                m.ctrl = held->ctrl;
                m.alt = held->alt;
                m.super_ = held->super_;
            } else if (!s->focused_)
                if (const auto p = gui_x11::root_pointer(w)) {
                    m.shift = p->shift;
                    m.ctrl = p->ctrl;
                    m.alt = p->alt;
                    m.super_ = p->super_;
                }
            s->queue_.push(InputEvent::wheel({float(dx), float(dy)}, m));
            s->arrived();
        }
    }
    static void on_focus(GLFWwindow* w, int focused) {
        if (auto* s = self(w)) {
            s->focused_ = focused != 0;
            s->queue_.push(InputEvent::focus(focused != 0));
            s->arrived();
        }
    }
    static void on_close(GLFWwindow* w) {
        glfwSetWindowShouldClose(w, GLFW_FALSE);  // the pass decides
        if (auto* s = self(w)) {
            s->queue_.push_close();
            s->arrived();
        }
    }
    static void on_refresh(GLFWwindow* w) {
        if (auto* s = self(w)) {
            s->forget_pixels();
            s->exposed_ = true;
            s->b_.ctx.request_repaint(RepaintCause::here("expose"));
        }
    }
    static void on_size(GLFWwindow* w, int, int) {
        if (auto* s = self(w)) {
            s->forget_pixels();
            s->b_.ctx.request_repaint(RepaintCause::here("resize"));
        }
    }
    // The position is kept from the window manager's notices rather than asked every pass; a
    // move asks for a pass so that what reads it (the accessibility tree) follows.
    static void on_pos(GLFWwindow* w, int x, int y) {
        if (auto* s = self(w)) {
            s->x_ = x;
            s->y_ = y;
            s->b_.ctx.request_repaint(RepaintCause::here("move"));
        }
    }

    GlfwBackend::Impl& b_;
    GLFWwindow* w_;
    bool owned_;
    bool visible_;
    bool focusable_;
    bool focused_ = false;  // it has the keyboard focus
    bool alpha_ = false;    // made with an alpha channel
    float opacity_ = 1.0f;
    float scale_;  // the pixels per point its geometry was applied at
    std::optional<PtF> min_size_;
    bool renderer_ = false;
    // A renderer set aside while the window waits for its next viewport.
    struct KeptRenderer {
        void* data;
        const char* name;
        int flags;
    };
    std::optional<KeptRenderer> kept_;
    bool map_pending_ = false;  // wanted on screen, waiting for its first painted frame
    bool painted_ = false;      // mapped once with a painted frame
    bool shape_first_frame_ = false;
    bool exposed_ = false;      // the server exposed it since it was mapped
    uint64_t background_ = 0;   // the first frame's pixmap while it is the window's background
    CursorIcon cursor_ = CursorIcon::Default;
    std::optional<std::pair<int32_t, int32_t>> spot_;  // the input spot last handed over
    DamageTracker damage_;
    bool copy_back_ = false;  // presents by copying the back buffer out, which keeps its pixels
    int x_ = 0, y_ = 0;
    // Where the primary button last went down in the window, in pixels (kept after the release,
    // which a pass may see long after); while the window moves itself with the pointer, the
    // place in it that stays under the pointer.
    std::optional<PtPx> primary_press_, self_move_;
    int width_ = 0, height_ = 0;
    int drawn_w_ = 0, drawn_h_ = 0;  // the framebuffer size of the last drawing
    Modifiers mods_;
    bool press_repeated_ = false;  // whether the last key press was a held key's repeat
    std::optional<PtF> pointer_;  // where the last pointer event placed it
    InputQueue queue_;
};

// The stand-in of a window that could not be made: its passes run, nothing is drawn.
class NullWindow : public NativeWindow {
public:
    NullWindow(const ViewportDesc& desc, float scale) : size_(desc.inner_size.value_or(PtF{1, 1})), scale_(scale) {}
    void apply(const ViewportDesc& d, const ViewportDesc&) override { size_ = d.inner_size.value_or(size_); }
    InputQueue& queue() override { return queue_; }
    WindowMetrics metrics() override { return {size_, scale_, {}}; }
    bool take_close_request() override { return false; }
    void present(const PassOutput&) override {}

private:
    PtF size_;
    float scale_;
    InputQueue queue_;
};

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// In a sanitizer build, a program that draws here runs Mesa's llvmpipe, which compiles shaders
// with LLVM 15, whose SROA pass frees with free() what it allocated with operator new: every
// first frame would end on that library's alloc-dealloc-mismatch. This ASan has no suppression
// for that kind of report, so the check is off in the programs that draw; every other check
// stays, and programs that do not draw keep this one.
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }
#endif

GlfwBackend::GlfwBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

namespace {
// The display connection, the driver's library and its configuration files are opened while the
// first window is made: a process that has used up its open files cannot make one, and says so
// (asked at once: once the start has unwound, the descriptors it held are free again).
Error start_failure(const std::string& what, const std::string& otherwise) {
    if (auto room = process::room_for_descriptors(8); !room) return Error(what + ": " + room.error().to_string());
    return Error(what + otherwise);
}

// The toolkit opens its display connection as it starts and closes it as it ends: both are
// connection changes, which no other thread may make at the same moment.
bool start_glfw() {
    const auto changing = x11::hold_connection_changes();
    return glfwInit() == GLFW_TRUE;
}

void end_glfw() {
    const auto changing = x11::hold_connection_changes();
    glfwTerminate();
}
}  // namespace

Result<std::unique_ptr<GlfwBackend>> GlfwBackend::create(Context& ctx, const ViewportDesc& root) {
    glfwSetErrorCallback(glfw_error);
    if (!start_glfw()) return start_failure("GLFW could not start", " (no X display?)");
    auto impl = std::make_unique<Impl>(ctx);
    impl->scale = scale_for_dpi(gui_x11::desktop_dpi());
    impl->scale_read_at = ctx.time();
    ctx.set_pixels_per_point(impl->scale);
    gl::robust_contexts() = true;
    impl->root = make_window(root, nullptr, impl->scale);
    if (!impl->root) {
        gl::robust_contexts() = false;  // no robust contexts on this driver
        impl->root = make_window(root, nullptr, impl->scale);
    }
    if (!impl->root) {
        end_glfw();
        return start_failure("no OpenGL 3.3 window could be made", "");
    }
    glfwMakeContextCurrent(impl->root);
    x11::keep_gl_driver_loaded();
    // The renderer's GL functions are looked up in a library it opens the first time, which
    // takes a descriptor: opened now, a window made when the process has none to spare still
    // finds them.
    {
        ImGuiContext* scratch = ImGui::CreateContext();
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(scratch);
        const bool loaded = ImGui_ImplOpenGL3_Init("#version 330 core");
        if (loaded) ImGui_ImplOpenGL3_Shutdown();
        ImGui::DestroyContext(scratch);
        if (previous != scratch) ImGui::SetCurrentContext(previous);
        if (!loaded) {
            glfwDestroyWindow(impl->root);
            end_glfw();
            return Error("the OpenGL functions could not be loaded");
        }
    }
    if (const auto* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) renderer_text() = r;
    ctx.set_premultiplied_blend(gl::premultiplied_blend);
    gui_x11::watch_root_properties();
    gui_x11::watch_wheel_modifiers();
    return std::unique_ptr<GlfwBackend>(new GlfwBackend(std::move(impl)));
}

GlfwBackend::~GlfwBackend() {
    if (impl_->root) glfwDestroyWindow(impl_->root);
    end_glfw();
}

std::unique_ptr<NativeWindow> GlfwBackend::create_window(Id id, const ViewportDesc& desc) {
    if (id == kRootViewport && !impl_->root_handed_out) {
        impl_->root_handed_out = true;
        return std::make_unique<GlfwWindow>(*impl_, impl_->root, false, desc);
    }
    GLFWwindow* w = make_window(desc, impl_->root, impl_->scale);
    if (!w) {
        // Without a window of its own the viewport still runs its passes, drawn nowhere.
        log::error(kLog, "could not make the window \"{}\"", desc.title);
        gui_x11::keep_error_handler();
        return std::make_unique<NullWindow>(desc, impl_->scale);
    }
    return std::make_unique<GlfwWindow>(*impl_, w, true, desc);
}

TextureUploader* GlfwBackend::uploader() { return &impl_->textures; }

void GlfwBackend::wait_events(double seconds) {
    if (std::isinf(seconds))
        glfwWaitEvents();
    else if (seconds <= 0)
        glfwPollEvents();
    else
        glfwWaitEventsTimeout(seconds);
    gui_x11::keep_error_handler();
}

void GlfwBackend::post_empty_event() { glfwPostEmptyEvent(); }

void GlfwBackend::refresh_scale(bool woken) {
    Impl& b = *impl_;
    const double now = b.ctx.time();
    if (!woken && now - b.scale_read_at < 1.0 && now >= b.scale_read_at) return;
    b.scale_read_at = now;
    const float scale = scale_for_dpi(gui_x11::desktop_dpi());
    if (scale == b.scale) return;
    log::info(kLog, "the desktop's scale is now {}", scale);
    b.scale = scale;
    b.ctx.set_pixels_per_point(scale);  // rebuilds the fonts and asks for a frame; windows follow in their passes
}

std::string renderer_name() { return renderer_text(); }

}  // namespace qm::gui
