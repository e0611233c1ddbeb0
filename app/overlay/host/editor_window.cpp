#include "app/overlay/host/editor_window.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/gui/ui.hpp"
#include "app/gui/viewport.hpp"
#include "app/l10n/l10n.hpp"
#include "app/overlay/host/input_map.hpp"
#include "app/overlay/panels/pass.hpp"
#include "app/theme/theme.hpp"
#include "app/theme/ui_common.hpp"
#include "platform/capture/windows_enum.hpp"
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

SettleStep settle_step(Settling& s, std::optional<PxRect> rect) {
    if (!rect) {
        if (s.frames > 19) return SettleStep::ShowAsIs;
        s.state = 0;
        return SettleStep::Wait;
    }
    if ((s.state == 1 && s.last == rect && s.frames >= 2) || s.frames > 19) return SettleStep::Place;
    s.last = rect;
    s.state = 1;
    return SettleStep::Wait;
}

std::optional<PxRect> settled_rect(PxRect frame, PtF client, PtF min, float ppp, PxRect target) {
    int64_t w = frame.w, h = frame.h;
    if (client.x < min.x - 1) w += std::lround((min.x - client.x) * ppp);
    if (client.y < min.y - 1) h += std::lround((min.y - client.y) * ppp);
    const int64_t fw = std::min<int64_t>(target.w, w), fh = std::min<int64_t>(target.h, h);
    const PxRect out{int32_t(target.x + (target.w - fw) / 2), int32_t(target.y + (target.h - fh) / 2), int32_t(fw), int32_t(fh)};
    if (out == frame) return std::nullopt;
    return out;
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

PtF editor_position(PxRect target, PtF inner, float ppp) {
    if (!(ppp > 0)) ppp = 1;
    return {(float(target.x) + std::max(0.f, (float(target.w) - inner.x * ppp) / 2)) / ppp,
            (float(target.y) + std::max(0.f, (float(target.h) - inner.y * ppp) / 2)) / ppp};
}

EditorWindow::EditorWindow(Overlay& session, GuiPorts& ports, PxRect target, PtF inner_size, std::string title, float scale)
    : ov_(session), ports_(ports), loop_(session, ports), target_(target), inner_size_(inner_size), scale_(scale),
      title_(std::move(title)) {
    ov_.in_editor_window = true;
}

gui::ViewportDesc EditorWindow::viewport(ShellPort&) {
    gui::ViewportDesc d;
    d.title = title_;
    // No cloaking on X11: the window is placed before its first map instead.
    d.position = editor_position(target_, inner_size_, scale_);
    d.inner_size = inner_size_;
    d.min_inner_size = PtF{std::max(std::max(ov_.tools_bar_size.x, ov_.actions_bar_size.x) + 104, 640.f), 420};
    return d;
}

PtF EditorWindow::min_client() const {
    return {std::max({inner_size_.x, std::max(ov_.tools_bar_size.x, ov_.actions_bar_size.x) + 104, 640.f}),
            std::max(inner_size_.y, 420.f)};
}

void EditorWindow::on_created(shell::NativeHandle window, ShellPort& shell) {
    window_ = window;
    gui_x11::set_frame_variant(window, shell.dark_theme());
    settling_ = Settling{};
}

void EditorWindow::after_frame() {
    if (settling_.state != 2) settling_.frames = uint8_t(std::min(settling_.frames + 1, 255));
}

// X11 has no cloak: the window was placed before its first map, and is moved to its final
// place once the window manager has left it alone for two frames.
void EditorWindow::settle(gui::Context& ctx, const gui::InputFrame& in) {
    if (!window_ || settling_.state == 2) return;
    const std::optional<PxRect> frame = window_util::frame_bounds(*window_);
    const SettleStep step = settle_step(settling_, frame);
    if (step == SettleStep::Wait) return;
    settling_.state = 2;
    if (step == SettleStep::Place) {
        const float ppp = in.pixels_per_point > 0 ? in.pixels_per_point : 1.f;
        if (const auto to = settled_rect(*frame, in.screen_size, min_client(), ppp, target_)) {
            // The client keeps its place inside the frame.
            const int32_t cw = int32_t(std::lround(in.screen_size.x * ppp)), ch = int32_t(std::lround(in.screen_size.y * ppp));
            const PxRect client{to->x + int32_t(std::lround(in.screen_pos.x)) - frame->x,
                                to->y + int32_t(std::lround(in.screen_pos.y)) - frame->y, to->w - (frame->w - cw),
                                to->h - (frame->h - ch)};
            window_util::set_rect(*window_, client);
        }
    }
    window_util::force_foreground(*window_);
    ctx.request_repaint(gui::RepaintCause::here("editor window settled"));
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
    settle(ctx, in);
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
    FrameInput fi = frame_input(in, [] { return clipboard::read_text(); });
    if (ov_.discard_open && !ov_.close) fi.events.clear();  // nothing edits behind the dialog
    const float ppp = in.pixels_per_point > 0 ? in.pixels_per_point : 1.f;
    if (!ov_.close) loop_.run(ctx, fi, ppp);
    else loop_.paint(ctx, ppp);
    if (!ov_.close && ov_.discard_open) discard_dialog(ctx);
    if (settling_.state != 2) ctx.request_repaint(gui::RepaintCause::here("editor window settling"));
    return ov_.close;
}

void EditorWindow::discard_dialog(gui::Context& ctx) {
    const auto [dark, accent] = theme::current(ctx);
    const auto [keep, discard] =
        window_host::show_discard_dialog(ctx, theme::palette(dark), theme::Color{accent.r, accent.g, accent.b, 255});
    if (discard) close_session();
    if (keep) ov_.discard_open = false;
}

namespace window_host {

void discard_dialog_buttons(gui::Ui& ui, const theme::Palette& pal, theme::Color accent, bool& keep, bool& discard) {
    gui::Ui row = ui.child_at_cursor(gui::Layout::left_to_right(), 34);
    using ui_common::ActionLook;
    const RectF k = row.allocate_space({164, 34});
    keep = ui_common::action_button(row, "editor_keep", k, l10n::tr("overlay.window.keep"), ActionLook::plain, true, pal, accent)
               .clicked;
    const RectF d = row.allocate_space({164, 34});
    discard = ui_common::action_button(row, "editor_discard", d, l10n::tr("overlay.window.discard"), ActionLook::danger, true,
                                       pal, accent)
                  .clicked;
    ui.absorb(row);
}

std::pair<bool, bool> discard_dialog_body(gui::Ui& ui, const theme::Palette& pal, theme::Color accent) {
    ui.set_width(340);
    ui.spacing().item_spacing.y = 0;
    ui.label(ui.layout_text(l10n::tr("overlay.window.discard_title"), theme::kSemiboldFamily, 15), pal.text);
    ui.add_space(4);
    ui.label(ui.layout_text(l10n::tr("overlay.window.discard_body"), gui::kProportional, 12, 340), pal.text_secondary);
    ui.add_space(14);
    bool keep = false, discard = false;
    discard_dialog_buttons(ui, pal, accent, keep, discard);
    return {keep, discard};
}

std::pair<bool, bool> show_discard_dialog(gui::Context& ctx, const theme::Palette& pal, theme::Color accent) {
    constexpr const char* kModal = "editor_window_discard";
    if (!ImGui::IsPopupOpen(kModal)) ImGui::OpenPopup(kModal);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    std::pair<bool, bool> result{false, false};
    if (ImGui::BeginPopupModal(kModal, nullptr,
                               ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove)) {
        gui::modal_backdrop_whole();
        // A new popup measures itself in its first frame and shows from the second.
        if (ImGui::IsWindowAppearing()) ctx.request_repaint(gui::RepaintCause::here("discard dialog"));
        gui::Ui col = gui::Ui::window_content(ctx, gui::Layout::top_down());
        result = discard_dialog_body(col, pal, accent);
        ImGui::Dummy(ImVec2(col.min_rect().w, col.min_rect().h));
        // A click on the backdrop beside the dialog, or Escape, keeps editing too; a held
        // Escape answers once, on its first press.
        const gui::InputFrame& in = ctx.input();
        const ImVec2 wp = ImGui::GetWindowPos(), ws = ImGui::GetWindowSize();
        bool beside = false;
        for (const auto& e : in.events)
            if (e.kind == gui::InputEvent::Kind::PointerButton && e.pressed && e.button == gui::PointerButton::Primary &&
                (e.pos.x < wp.x || e.pos.y < wp.y || e.pos.x > wp.x + ws.x || e.pos.y > wp.y + ws.y))
                beside = true;
        if (!ImGui::IsWindowAppearing() && (beside || in.key_pressed(gui::Key::Escape, {}, gui::Repeats::Ignore))) result.first = true;
        if (result.first || result.second) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    return result;
}

}  // namespace window_host

}  // namespace qm::overlay::host
