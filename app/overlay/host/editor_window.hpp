// The Editor Window: an edit session in an ordinary, movable window. Each frame it lays the
// image out in the client area, runs the session's frame, and asks before discarding unsaved
// changes when the user closes it. The shell never hears Cancelled from it: the window closes.
#pragma once

#include <optional>
#include <utility>

#include "app/gui/ui.hpp"
#include "app/overlay/host/overlay_window.hpp"
#include "app/theme/theme.hpp"

namespace qm::overlay::host {

// The height in points of the toolbar band above the image: the bars in one row when the client
// is wide enough, else stacked, plus the margins.
float toolbar_band(float client_width_points, PtF tools_bar, PtF actions_bar);

struct EditorLayout {
    float scale = 1;
    PtF image_pos;  // client pixels
};
// Where an image of img_w x img_h lies in a client of client_w x client_h pixels: fitted below
// the band, never enlarged, centred in the space left.
EditorLayout editor_layout(uint32_t client_w, uint32_t client_h, float ppp, float band, uint32_t img_w, uint32_t img_h);

// Settling of a newly shown window: the window manager may still move or resize it in its first
// frames, so it is placed for good once its rectangle held still for two frames (or after 20).
struct Settling {
    uint8_t frames = 0;               // frames presented while settling, saturating
    uint32_t state = 0;               // 0 first look, 1 waiting for a stable rectangle, 2 settled
    std::optional<PxRect> last;       // the window rectangle of the previous frame
};
enum class SettleStep : uint8_t {
    Wait,      // look again next frame
    Place,     // settled: enforce the minimum size and centre the window
    ShowAsIs,  // gave up reading the rectangle: settled where it is
};
// One frame's look at the window rectangle (decorations included); none when it cannot be read.
SettleStep settle_step(Settling& s, std::optional<PxRect> rect);
// Where a settled window goes: `frame` widened (or heightened) when its client area of
// `client_points` is smaller than `min_points` by more than a point, then centred in `target`
// (pixels), never wider or taller than it. None when it may stay as it is.
std::optional<PxRect> settled_rect(PxRect frame, PtF client_points, PtF min_points, float ppp, PxRect target);
// Where a window of `inner_points` is first placed: centred in `target` (pixels) where it fits,
// else at its top-left corner; in points, at `ppp` pixels per point.
PtF editor_position(PxRect target, PtF inner_points, float ppp);

// The shell as an Editor Window's session sees it: everything passes but Cancelled.
class EditorShell final : public ShellPort {
public:
    explicit EditorShell(ShellPort& shell) : shell_(shell) {}
    config::Config& config() override { return shell_.config(); }
    void push(ShellCommand command) override;
    void mark_settings_changed() override { shell_.mark_settings_changed(); }
    std::shared_ptr<const fonts::Fonts> fonts() override { return shell_.fonts(); }
    std::shared_ptr<OcrBackend> ocr() override { return shell_.ocr(); }
    bool dark_theme() const override { return shell_.dark_theme(); }

private:
    ShellPort& shell_;
};

// The prompt shown when an editor window with unsaved changes is closed: "Keep Editing" then
// "Discard". Each returns (keep clicked, discard clicked); a click beside the prompt or Escape
// counts as keep.
namespace window_host {
std::pair<bool, bool> show_discard_dialog(gui::Context& ctx, const theme::Palette& pal, theme::Color accent);
std::pair<bool, bool> discard_dialog_body(gui::Ui& ui, const theme::Palette& pal, theme::Color accent);
void discard_dialog_buttons(gui::Ui& ui, const theme::Palette& pal, theme::Color accent, bool& keep, bool& discard);
}  // namespace window_host

class EditorWindow final : public shell::HostedWindow<ShellPort> {
public:
    static constexpr std::string_view kTitle = "Quillmark Editor";

    // `session` runs on an EditorShell over the shell; `target` is the screen area (pixels) to
    // centre the window in. The title names the window and finds it again, so the shell gives
    // every open Editor Window its own. `scale` is the desktop's pixels per point.
    EditorWindow(Overlay& session, GuiPorts& ports, PxRect target, PtF inner_size = {1200, 800},
                 std::string title = std::string(kTitle), float scale = 1);

    std::string window_class() const override { return title_; }
    gui::ViewportDesc viewport(ShellPort& shell) override;
    bool ui(gui::Context& ctx, ShellPort& shell) override;
    void on_created(shell::NativeHandle window, ShellPort& shell) override;
    void after_frame() override;

    bool discard_open() const { return ov_.discard_open; }

private:
    void layout(gui::Context& ctx, const gui::InputFrame& in);
    void close_session();
    void discard_dialog(gui::Context& ctx);
    void settle(gui::Context& ctx, const gui::InputFrame& in);
    PtF min_client() const;

    Overlay& ov_;
    GuiPorts& ports_;
    FrameLoop loop_;
    PxRect target_;
    PtF inner_size_;
    float scale_;
    std::string title_;
    std::optional<std::tuple<uint32_t, uint32_t, float, float>> layout_;
    std::optional<shell::NativeHandle> window_;
    Settling settling_;
};

}  // namespace qm::overlay::host
