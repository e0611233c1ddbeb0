#include "app/overlay/host/editor_window.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/gui/viewport.hpp"
#include "app/l10n/l10n.hpp"
#include "app/overlay/host/input_map.hpp"
#include "app/overlay/panels/pass.hpp"
#include "app/theme/theme.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "platform/gui_x11/gui_x11.hpp"

namespace qm::overlay::host {

namespace {

float side(uint32_t v) { return v == 0 ? 1.f : float(v); }

}  // namespace

float toolbar_band(float client_width_points, PtF tools, PtF actions) {
    const float bars = client_width_points >= tools.x + 8 + actions.x + 32 ? std::max(tools.y, actions.y)
                                                                           : tools.y + 8 + actions.y;
    return bars + 14 + 8 + 4;
}

EditorLayout editor_layout(uint32_t cw, uint32_t ch, float ppp, float band, uint32_t iw, uint32_t ih) {
    const float wa = std::max(1.f, float(cw) - 2 * 16 * ppp);
    const float ha = std::max(1.f, float(ch) - 100 * ppp - band * ppp);
    const float scale = std::clamp(std::min(wa / side(iw), ha / side(ih)), 0.01f, 1.f);
    return {scale, PtF{std::round(std::max(0.f, (wa - std::round(float(iw) * scale)) * 0.5f) + 16 * ppp),
                       std::round(std::max(0.f, (ha - std::round(float(ih) * scale)) * 0.5f) + 100 * ppp)}};
}

void EditorShell::push(ShellCommand command) {
    if (std::holds_alternative<cmd::Cancelled>(command)) return;
    shell_.push(std::move(command));
}

EditorWindow::EditorWindow(Overlay& session, GuiPorts& ports, PxRect target, PtF inner_size, std::string title)
    : ov_(session), ports_(ports), loop_(session), target_(target), inner_size_(inner_size), title_(std::move(title)) {
    ov_.in_editor_window = true;
}

gui::ViewportDesc EditorWindow::viewport(ShellPort&) {
    gui::ViewportDesc d;
    d.title = title_;
    // No cloaking on X11: the window is placed before its first map instead.
    d.position = PtF{float(target_.x) + std::max(0.f, (float(target_.w) - inner_size_.x) / 2),
                     float(target_.y) + std::max(0.f, (float(target_.h) - inner_size_.y) / 2)};
    d.inner_size = inner_size_;
    d.min_inner_size = PtF{std::max(std::max(ov_.tools_bar_size.x, ov_.actions_bar_size.x) + 104, 640.f), 420};
    return d;
}

void EditorWindow::on_created(shell::NativeHandle window, ShellPort& shell) {
    gui_x11::set_frame_variant(window, shell.dark_theme());
}

void EditorWindow::layout(gui::Context&, const gui::InputFrame& in) {
    const float ppp = in.pixels_per_point > 0 ? in.pixels_per_point : 1.f;
    const uint32_t cw = uint32_t(std::max(1.f, std::round(in.screen_size.x * ppp)));
    const uint32_t chh = uint32_t(std::max(1.f, std::round(in.screen_size.y * ppp)));
    ov_.desktop = PxRect{int32_t(std::round(in.screen_pos.x)), int32_t(std::round(in.screen_pos.y)), int32_t(cw), int32_t(chh)};
    const float band = toolbar_band(in.screen_size.x, ov_.tools_bar_size, ov_.actions_bar_size);
    const auto key = std::tuple{cw, chh, ppp, band};
    if (layout_ == key || !ov_.window_image) return;
    layout_ = key;
    const EditorLayout l = editor_layout(cw, chh, ppp, band, ov_.window_image->width(), ov_.window_image->height());
    ov_.image_scale = l.scale;
    ov_.image_pos = l.image_pos;
    ov_.monitors = {MonitorRect{0, 0, int32_t(cw), int32_t(chh), ppp}};
    ov_.capture_cursor[0] = int32_t(cw / 2);
    ov_.capture_cursor[1] = int32_t(chh / 2);
    ov_.set_view_rect(ov_.image_crop);
    const ViewTransform v = ov_.view();
    if (std::abs(v.scale - 1) >= 1e-4f || std::abs(v.ox) >= 0.01f || std::abs(v.oy) >= 0.01f) ov_.set_view(v);
}

// Writes the beautify options and the last tool back and closes; its Cancelled stays in the
// EditorShell.
void EditorWindow::close_session() { ov_.cancel(); }

bool EditorWindow::ui(gui::Context& ctx, ShellPort&) {
    ports_.attach(ctx);
    const gui::InputFrame& in = ctx.input();
    layout(ctx, in);

    if (!ov_.close && ctx.close_requested()) {
        if (!ov_.finish_rx && !ov_.has_unsaved_changes()) {
            close_session();
        } else {
            ctx.cancel_close();
            if (!ov_.finish_rx) ov_.discard_open = true;
        }
    }
    loop_.first_frame(ctx);
    loop_.take_results(ctx);
    FrameInput fi = frame_input(in, [] { return clipboard::read_text(); });
    if (ov_.discard_open && !ov_.close) fi.events.clear();  // nothing edits behind the dialog
    if (!ov_.close) ov_.update(fi, panels::hook(ctx, fi));
    if (!ov_.close) loop_.send_job();
    loop_.paint(ctx, in.pixels_per_point > 0 ? in.pixels_per_point : 1.f);
    if (!ov_.close && ov_.discard_open) discard_dialog(ctx);
    return ov_.close;
}

void EditorWindow::discard_dialog(gui::Context& ctx) {
    ImGuiIO& io = ImGui::GetIO();
    ImGui::GetBackgroundDrawList()->AddRectFilled({0, 0}, io.DisplaySize, IM_COL32(0, 0, 0, 110));
    ImGui::SetNextWindowPos({io.DisplaySize.x / 2, io.DisplaySize.y / 2}, ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::SetNextWindowSize({360, 0});
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
    const bool shown = ImGui::Begin("editor_window_discard", nullptr, flags);
    // A new window measures itself in its first frame and shows from the second.
    if (ImGui::IsWindowAppearing()) ctx.request_repaint(gui::RepaintCause::here("discard dialog"));
    if (shown) {
        ImGui::TextUnformatted(std::string(l10n::tr("overlay.window.discard_title")).c_str());
        ImGui::Spacing();
        ImGui::TextWrapped("%s", std::string(l10n::tr("overlay.window.discard_body")).c_str());
        ImGui::Spacing();
        if (ImGui::Button(std::string(l10n::tr("overlay.window.discard")).c_str())) close_session();
        ImGui::SameLine();
        const bool keep = ImGui::Button(std::string(l10n::tr("overlay.window.keep")).c_str());
        if (keep || ctx.input().key_pressed(gui::Key::Escape)) ov_.discard_open = false;
    }
    ImGui::End();
}

}  // namespace qm::overlay::host
