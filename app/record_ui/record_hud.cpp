/*
 * Draws the recording controls from the status, summary and switches held in the window's fields,
 * and builds the texts they show. Clicks are gathered while the panel is drawn and acted on after
 * it: pause, resume and stop go to the host's outbox, changed switches go into toggles and raise
 * toggles_changed. This code never lowers that flag, so whoever applies the switches has to clear
 * it. The one thing kept privately between passes is the start point of a possible drag.
 */
#include "app/record_ui/record_hud.hpp"

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "app/gui/ui.hpp"
#include "app/l10n/l10n.hpp"
#include "app/theme/ui_common.hpp"
#include "app/theme/widgets.hpp"

namespace qm::record_ui {
namespace {

// Indexed by HudSwitch, as is kSwitchIcons: both must keep the order of that enum.
constexpr const char* kSwitchNames[4] = {"shell.hud.microphone", "shell.hud.system_audio", "shell.hud.webcam",
                                         "shell.hud.show_input"};
constexpr theme::Icon kSwitchIcons[4] = {theme::Icon::Microphone, theme::Icon::SystemAudio, theme::Icon::Webcam,
                                         theme::Icon::Target};

}  // namespace

std::string hud_timer_text(uint64_t s) {
    if (s < 3600) return fmt::format("{:02}:{:02}", s / 60, s % 60);
    return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

// With a problem and 4 dropped frames set together, the problem line alone appears, as a fixed
// message without the problem's own text.
StatusLine hud_status_line(const std::optional<recorder::RecordingStatus>& status, const std::string& summary) {
    if (status && status->problem) return {std::string(l10n::tr("shell.hud.problem")), 10};
    if (status && status->frames_dropped > 0)
        return {l10n::fill_placeholders(l10n::tr("shell.hud.dropped"), {{"summary", summary}, {"n", status->frames_dropped}}), 7};
    return {summary, 7};
}

// Availability is tested first, so an unavailable switch reads as off in the settings even when
// `on` is true.
std::string hud_switch_text(HudSwitch which, bool on, bool available) {
    const std::string_view key = !available ? "shell.hud.off_in_settings" : on ? "shell.hud.on" : "shell.hud.off";
    return l10n::fill_placeholders(l10n::tr(key), {{"name", l10n::tr(kSwitchNames[which])}});
}

// A gif_fps of 0 is shown as 1, and a GIF ignores the audio settings.
std::string hud_summary(const config::Recording& s, bool gif, uint32_t mp4_fps) {
    if (gif)
        return l10n::fill_placeholders(l10n::tr("shell.hud.gif"),
                                       {{"fps", std::max<uint32_t>(s.gif_fps, 1)}, {"w", s.gif_max_width}});
    // The pair has to be tested before the single sources, else the microphone alone would claim
    // it.
    const std::string_view audio = s.microphone && s.system_audio ? "shell.hud.mic_system"
                                   : s.microphone                 ? "shell.hud.mic"
                                   : s.system_audio               ? "shell.hud.system_audio"
                                                                  : "shell.hud.no_audio";
    return l10n::fill_placeholders(l10n::tr("shell.hud.mp4"), {{"fps", mp4_fps}, {"audio", l10n::tr(audio)}});
}

// At scale 1.5 the bar is 528 x 108 with a gap of 15, so a region ending at y 700 puts it at 715
// if it fits there.
PxRect RecordHud::place(const PxRect& region, const PxRect& work, float scale) {
    return place_beside(region, work, scaled_px(352, scale), scaled_px(72, scale), scaled_px(10, scale));
}

gui::ViewportDesc RecordHud::viewport(Host&) { return tool_viewport(kRecordHudClass, rect, scale, {352, 72}); }

bool RecordHud::ui(gui::Context& ctx, Host& host) {
    const bool paused = status && status->paused;
    const uint64_t elapsed =
        status ? uint64_t(std::chrono::duration_cast<std::chrono::seconds>(status->elapsed).count()) : 0;
    // Clicks change this copy; comparing it with toggles after the panel shows whether a switch
    // really changed.
    std::array<bool, 4> local = toggles;
    std::vector<ShellCommand> commands;
    const bool animations = host.animations_enabled();
    // Keeps the dot pulsing. While paused, or with animations off, the bar asks for no further
    // pass.
    if (!paused && animations) ctx.request_repaint_after(std::chrono::milliseconds(100), gui::RepaintCause::here("hud"));
    const std::string stop_tip = stop_key.empty()
                                     ? std::string(l10n::tr("shell.hud.stop_trim"))
                                     : l10n::fill_placeholders(l10n::tr("shell.hud.stop_trim_key"), {{"key", stop_key}});
    const bool dark = host.dark();
    const theme::Palette& pal = theme::palette(dark);
    const theme::Color accent = host.accent();

    gui::central_panel(ctx, "record_hud", role(pal, 3), 0, [&](gui::Ui& ui) {
        gui::Painter p = ui.painter();
        const RectF r = ui.max_rect();
        paint_panel(p, r, pal);
        // The rest of the bar moves it; registered first, so the controls over it keep their clicks.
        const gui::Response bar = ui.interact(r, ui.make_id("move"), gui::Sense::Click);
        const float cy = r.y + 22;
        // The recording dot.
        theme::Color dot = role(pal, paused ? 8 : 10);
        if (!paused && animations) {
            // The sine is mapped to 0..1 and then to 0.55..1, so `a` swings between about 140 and
            // 255 and the dot never vanishes.
            const double a = ((std::sin(3 * ctx.time()) * 0.5 + 0.5) * 0.45 + 0.55) * 255;
            dot = theme::with_opacity(dot, uint8_t(std::clamp(a, 0.0, 255.0)));
        }
        p.circle_filled({r.x + 16, cy}, 5, dot);
        // The timer.
        const gui::TextLayout timer = ui.layout_text(hud_timer_text(elapsed), gui::kProportional, 14);
        gui::paint_text(p, {r.x + 27, cy - timer.size.y / 2}, timer, role(pal, paused ? 7 : 6));
        // The timer takes at least 40 points, so short times leave the controls in place: x0 is 27
        // + 40 + 10 = 77. A wider one shifts them right and narrows Stop, whose right edge is
        // fixed.
        const float x0 = r.x + 27 + std::max(timer.size.x, 40.0f) + 10;
        auto at = [&](float x, float w, auto&& fn) {
            gui::Ui cell = ui.child({x, r.y + 5, w, 34}, gui::Layout::left_to_right());
            fn(cell);
        };
        at(x0, 34, [&](gui::Ui& cell) {
            const bool clicked = theme::tool_button(cell, paused ? theme::Icon::Play : theme::Icon::Pause,
                                                    l10n::tr(paused ? "shell.hud.resume" : "shell.hud.pause"), false)
                                     .clicked;
            // The command follows the status this pass began with. The bar does not flip `paused`
            // itself; the icon changes once a new status is set.
            if (clicked) commands.push_back(paused ? ShellCommand(cmd::RecordResume{}) : ShellCommand(cmd::RecordPause{}));
        });
        for (int i = 0; i < 4; ++i) {
            const float x = x0 + 38 * float(i + 1);
            at(x, 34, [&](gui::Ui& cell) {
                const std::string text = hud_switch_text(HudSwitch(i), local[i], available[i]);
                if (!available[i]) cell.disable();
                const gui::Response resp = theme::tool_button(cell, kSwitchIcons[i], text, local[i]);
                if (!available[i]) gui::on_hover_text(resp, text);
                if (resp.clicked && available[i]) local[i] = !local[i];
                // Reads the value after the click, so the slash comes or goes in the same pass,
                // though the button was drawn with the old value.
                if (!local[i]) {
                    const float c = x + 17;
                    p.line({c - 7, cy + 7}, {c + 7, cy - 7}, {1.8f, role(pal, 8)});
                }
            });
        }
        {
            const RectF stop{x0 + 192, r.y + 5, gui::right(r) - 5 - (x0 + 192), 34};
            const gui::Response resp =
                ui_common::action_button(ui, "stop", stop, l10n::tr("shell.hud.stop"), ui_common::ActionLook::danger,
                                         true, pal, accent);
            gui::on_hover_text(resp, stop_tip);
            if (resp.clicked) commands.push_back(cmd::RecordStop{});
        }
        // The status line.
        const StatusLine line = hud_status_line(status, summary);
        // Starting 11 points in and at most 336 of the 352 wide, the text stops 5 points short of
        // the right edge, as Stop does.
        const gui::TextLayout t = ui.layout_text_elided(line.text, gui::kProportional, 12, r.w - 16);
        gui::paint_text(p, {r.x + 11, r.y + 47}, t, role(pal, line.role));
        const gui::Response status_area = ui.interact({r.x + 11, r.y + 47, t.size.x, t.size.y}, ui.make_id("status"),
                                                      gui::Sense::Hover);
        if (t.text != line.text) gui::on_hover_text(status_area, line.text);
        // A drag (not a bare press) on the bar hands the move to the system.
        const auto pointer = ctx.input().pointer;
        // A release or a lost pointer forgets the start point, and the first pressed pass records
        // it. From (200, 60), a pointer at (202, 62) is 2.8 points away and waits; at (203, 60)
        // the move starts.
        if (!bar.pressed || !pointer) {
            press_at_.reset();
        } else if (!press_at_) {
            press_at_ = *pointer;
        } else if (std::hypot(pointer->x - press_at_->x, pointer->y - press_at_->y) >= 3) {
            ctx.start_window_move();
            // If the bar still counts as pressed in the next pass, a new start point is taken, so
            // a second move needs another 3 points.
            press_at_.reset();
        }
    });
    if (local != toggles) {
        toggles = local;
        toggles_changed = true;
    }
    for (auto& c : commands) host.push(std::move(c));
    return false;
}

void RecordHud::on_created(NativeHandle window, Host& host) {
    make_tool_window(window, host, rect);
}

}  // namespace qm::record_ui
