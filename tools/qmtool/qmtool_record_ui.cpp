// qmtool record-ui: one window of a capture or recording under a stand-in shell that prints every
// command the window pushes, one per line, and exits when the shell would close the window.
//   countdown SECONDS delayed|record [X,Y,W,H]   "ended" when the shell's check sees the end
//   hud X,Y,W,H [--gif] [--record OUT.mp4]       the controls and the region frame; "toggles ..."
//                                                when switches come back; Stop ends ("finished
//                                                PATH" after a real recording)
//   scroll X,Y,W,H                                the scroll-capture controls
//   trim FILE [--gif]                             the trim window on a video file
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/gui/loop.hpp"
#include "app/icon_gen/logo_anim.hpp"
#include "app/record_ui/countdown.hpp"
#include "app/record_ui/record_frame.hpp"
#include "app/record_ui/record_hud.hpp"
#include "app/record_ui/scroll_hud.hpp"
#include "app/record_ui/trim_window.hpp"
#include "app/theme/ui_common.hpp"
#include "core/fonts/fonts.hpp"
#include "platform/input/input.hpp"
#include "record/reader.hpp"
#include "record/recorder.hpp"
#include "tools/qmtool/qmtool.hpp"
#include "tools/qmtool/qmtool_theme.hpp"

namespace {

using namespace qm;
using record_ui::Host;
using Clock = std::chrono::steady_clock;

// Runs one recording window at a time in a gui loop, with StandIn playing the shell behind the
// Host interface. run_record_ui picks a mode; the mode checks its arguments, puts its window into
// a Slot and gives run_loop a function that runs once per frame and returns false to end. Commands
// the window pushes are printed at once and queued in outbox, which the hud and trim modes drain
// after showing their windows. Slots are held by shared_ptr because the frame function is a
// std::function, which is copied on its way into the app. Every printed line is flushed, so a
// reader on a pipe sees it without delay.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Goes through a floating-point count of seconds, so 1,500,000,000 ns prints as "1.500"; finer
// parts are rounded to the millisecond.
std::string seconds3(std::chrono::nanoseconds d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", std::chrono::duration<double>(d).count());
    return buf;
}

// TrimDone is the one command whose values are printed, as in "TrimDone 1.500 4.000 gif=0 mp4=1";
// the others print their bare name.
std::string command_line(const ShellCommand& c) {
    if (const auto* t = std::get_if<cmd::TrimDone>(&c))
        return "TrimDone " + seconds3(t->start) + " " + seconds3(t->end) + " gif=" + (t->as_gif ? "1" : "0") +
               " mp4=" + (t->as_mp4 ? "1" : "0");
    return std::string(command_name(c));
}

// The stand-in shell: prints pushes, reads the real Escape key and the real clock.
struct StandIn final : Host {
    config::Config config = config::Config::default_();
    bool dark_flag = true;
    input::GlobalKey escape = input::GlobalKey::escape();
    // Commands not yet acted on. The hud and trim loops empty it with std::exchange, so each
    // command is handled once; the countdown and scroll loops go by the window's own state
    // instead.
    std::vector<ShellCommand> outbox;
    void push(ShellCommand c) override {
        // Printed before the move below, since command_line still has to read the command.
        say(command_line(c));
        outbox.push_back(std::move(c));
    }
    const config::Config& settings() override { return config; }
    bool dark() override { return dark_flag; }
    theme::Color accent() override { return theme::kDefaultAccent; }
    record_ui::Instant now() override { return Clock::now(); }
    bool escape_down() override { return escape.down(); }
    bool animations_enabled() override { return logo_anim::animations_enabled(); }
    std::optional<gui::Texture> logo_frame(gui::Context&, double) override { return std::nullopt; }
    bool busy_orb(gui::Context&, gui::Painter&, RectF) override { return false; }
    record_ui::WindowHelpers& windows() override { return record_ui::desktop_windows(); }
};

// One hosted window and its native record.
struct Slot {
    std::unique_ptr<record_ui::Window> window;
    // Kept beside the window because show_hosted_window needs the same record on each frame.
    shell::NativeWindowState native;
    // True until the first show, so that a request to come to the front applies to one frame only.
    bool first = true;
    // Shows it; true when it asked to close.
    bool show(gui::Context& ctx, Host& host, bool to_front = false) {
        // An empty slot counts as still open: it draws nothing and does not end the loop.
        if (!window) return false;
        const bool closed = shell::show_hosted_window(ctx, host, *window, native, to_front && first);
        first = false;
        return closed;
    }
};

// The loop: `frame` runs the stand-in shell's part of each frame and returns false to end.
class RecordUiApp final : public gui::App {
public:
    explicit RecordUiApp(std::function<bool(gui::Context&)> frame) : frame_(std::move(frame)) {}
    void frame_ui(gui::Context& ctx) override {
        // A false from the frame function becomes an exit request, so the loop winds down and
        // control returns to run_loop, which gives the exit code.
        if (!frame_(ctx)) ctx.request_exit();
    }

private:
    std::function<bool(gui::Context&)> frame_;
};

// Blocks until the loop ends: 0 after a normal end, 1 with the error on stderr if the loop reports
// one. Whatever the frame function refers to, host above all, must live until this returns.
int run_loop(StandIn& host, std::function<bool(gui::Context&)> frame) {
    auto set = fonts::Fonts::load();
    std::shared_ptr<const fonts::Fonts> fonts;
    // A failed load leaves the pointer null and the loop starts regardless; the native options and
    // the theme both get this same pointer.
    if (set) fonts = std::make_shared<const fonts::Fonts>(std::move(set).value());
    gui::NativeOptions options;
    options.fonts = fonts;
    auto st = gui::run_native(
        [&](gui::Context& ctx) -> Result<std::unique_ptr<gui::App>> {
            // Needs a live context, so it runs in the app factory; dark_flag must be set before
            // run_loop is called.
            theme::install(ctx, fonts, host.dark_flag, theme::kDefaultAccent);
            return std::unique_ptr<gui::App>(std::make_unique<RecordUiApp>(frame));
        },
        options);
    if (!st) {
        std::fprintf(stderr, "qmtool: %s\n", st.error().to_string().c_str());
        return 1;
    }
    return 0;
}

// The extra %c catches trailing text: "0,0,800,600" fills four fields and passes, while
// "0,0,800,600x" fills five and is refused. X and Y may be negative, as on a monitor left of the
// main one, but an empty width or height is not a region.
std::optional<PxRect> parse_rect(const std::string& s) {
    int32_t v[4];
    char tail = 0;
    // The count is tested first, so v[2] and v[3] are read only after sscanf has filled them.
    if (std::sscanf(s.c_str(), "%d,%d,%d,%d%c", &v[0], &v[1], &v[2], &v[3], &tail) != 4 || v[2] <= 0 || v[3] <= 0)
        return std::nullopt;
    return PxRect{v[0], v[1], v[2], v[3]};
}

// Goes by the middle of the region: 100,100,800,600 asks for the monitor at 500,400. A region
// across two monitors thus belongs to the one that holds its centre.
std::pair<PxRect, float> monitor_of(const PxRect& region) {
    return ui_common::monitor_at(int32_t(region.x + region.w / 2), int32_t(region.y + region.h / 2));
}

int countdown(StandIn& host, qmtool::ArgList& a) {
    const auto& p = a.positional();
    const char* usage = "usage: qmtool record-ui countdown SECONDS delayed|record [X,Y,W,H]";
    // p[0] is the mode word itself, so three entries are the form without a region and four the
    // form with one.
    if (p.size() < 3 || p.size() > 4 || (p[2] != "delayed" && p[2] != "record")) return qmtool::usage_error(usage);
    uint32_t secs = 0;
    if (std::sscanf(p[1].c_str(), "%u", &secs) != 1) return qmtool::usage_error("SECONDS is a whole number");
    auto slot = std::make_shared<Slot>();
    if (p[2] == "delayed") {
        // A delayed countdown has no region to go by, so it takes the monitor the cursor is on.
        const auto [x, y] = input::cursor_pos();
        const auto [work, scale] = ui_common::monitor_at(x, y);
        slot->window = std::make_unique<record_ui::Countdown>(record_ui::Countdown::delayed(host, secs, work, scale));
    } else {
        // Returns before a window or loop exists, so not even "ended" is printed.
        if (secs == 0) return 0;  // no countdown at all
        // A region left out becomes 800 by 600 at the origin; one that is given but malformed
        // comes back as nullopt and leads to the usage error.
        const auto region = p.size() == 4 ? parse_rect(p[3]) : std::optional<PxRect>(PxRect{0, 0, 800, 600});
        if (!region) return qmtool::usage_error("the region is X,Y,W,H");
        const auto [work, scale] = monitor_of(*region);
        slot->window =
            std::make_unique<record_ui::Countdown>(record_ui::Countdown::recording(host, secs, *region, work, scale));
    }
    // Both branches above store a Countdown, which makes the cast valid. The pointer stays good
    // because the frame function holds the slot and nothing replaces its window.
    auto* c = static_cast<record_ui::Countdown*>(slot->window.get());
    return run_loop(host, [&host, slot, c](gui::Context& ctx) {
        // The shell's check comes before the windows are drawn.
        if (c->finished(host.now())) {
            say("ended");
            return false;
        }
        // Keeps frames coming without input, since the check for the end above runs only when a
        // frame does.
        ctx.request_repaint_after(std::chrono::milliseconds(100), gui::RepaintCause::here("countdown"));
        // show returns true when the window asked to close, while the frame function returns false
        // to end, hence the negation.
        return !slot->show(ctx, host);
    });
}

// Shows the controls and the region frame as two slots. Each frame plays the shell in a fixed
// order: status into the controls, changed switches out, both windows drawn, then the pushed
// commands carried out. With --record these act on a real recording; without it FakeClock alone
// keeps time.
int hud(StandIn& host, qmtool::ArgList& a) {
    std::string out;
    const bool record = a.option("--record", out);
    const bool gif = a.flag("--gif");
    const auto& p = a.positional();
    if (a.missing_value || p.size() != 2) return qmtool::usage_error("usage: qmtool record-ui hud X,Y,W,H [--gif] [--record OUT.mp4]");
    const auto region = parse_rect(p[1]);
    if (!region) return qmtool::usage_error("the region is X,Y,W,H");
    const auto [work, scale] = monitor_of(*region);
    // The stand-in records video only: its switches start as such a recording's would.
    if (record) host.config.recording.microphone = host.config.recording.system_audio = false;
    const config::Recording& rs = host.config.recording;

    std::optional<recorder::RecordingHandle> rec;
    if (record) {
        recorder::RecordOptions opts;
        opts.output = out;
        opts.region = *region;
        opts.fps = 30;
        opts.show_clicks = rs.show_clicks;
        opts.show_keys = rs.show_keys;
        auto h = recorder::RecordingHandle::start(opts);
        if (!h) {
            // A recording that cannot start is reported on stdout like the other results, and no
            // window is opened.
            say("error " + h.error().to_string());
            return 1;
        }
        rec.emplace(std::move(h).value());
        rec->mark_started();
    }
    auto hud = std::make_unique<record_ui::RecordHud>();
    // A real recording tells its own frame rate; otherwise the rate in the settings is shown.
    hud->summary = record_ui::hud_summary(rs, gif, rec ? rec->fps() : rs.fps);
    hud->rect = record_ui::RecordHud::place(*region, work, scale);
    hud->scale = scale;
    // The order is microphone, system audio, webcam, input overlays, and the "toggles" line relies
    // on it. Clicks and key presses share the last switch, which starts on if either setting is
    // on.
    hud->toggles = {rs.microphone, rs.system_audio, rs.webcam, rs.show_clicks || rs.show_keys};
    // The microphone can be offered while it is off, if the recording is able to add one later.
    // System audio and webcam are offered only when they start on.
    hud->available = {rs.microphone || (rec && rec->can_add_microphone()), rs.system_audio, rs.webcam, true};
    // Taken before the move below. Moving a unique_ptr leaves the object where it is, so h stays
    // valid as long as the controls slot does.
    auto* h = hud.get();
    auto controls = std::make_shared<Slot>();
    controls->window = std::move(hud);
    auto frame = std::make_shared<Slot>();
    frame->window = std::make_unique<record_ui::RecordFrame>(record_ui::RecordFrame::around(*region, scale));

    // Without a recording the stand-in keeps the clock itself.
    struct FakeClock {
        // paused_at has a meaning only while paused is true.
        Clock::time_point started = Clock::now(), paused_at{};
        // The sum of finished pauses; a pause still running is added when it ends.
        Clock::duration paused_for{};
        bool paused = false;
    };
    auto fake = std::make_shared<FakeClock>();
    // Whether the recording has a microphone at all, not whether the switch is on. Once one is
    // added, later switching only mutes and unmutes it.
    auto mic = std::make_shared<bool>(rs.microphone);
    // Shared so that each copy of the frame function works on the same recording.
    auto recp = std::make_shared<std::optional<recorder::RecordingHandle>>(std::move(rec));
    return run_loop(host, [&host, controls, frame, h, fake, recp, mic](gui::Context& ctx) {
        // Names the shared optional; the outer rec has been moved from.
        auto& rec = *recp;
        // The shell's part: the status in, the switches back, the commands carried out.
        if (rec) {
            h->status = rec->status();
        } else {
            recorder::RecordingStatus st;
            const auto now = Clock::now();
            // Started at 0 s, paused at 10 s and resumed at 14 s, paused_for is 4 s, so at 20 s
            // this gives 16 s. During a pause paused_at replaces now, which holds the value still.
            st.elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                (fake->paused ? fake->paused_at : now) - fake->started - fake->paused_for);
            st.paused = fake->paused;
            h->status = st;
        }
        if (h->toggles_changed) {
            // Cleared first, so one change is applied and printed once.
            h->toggles_changed = false;
            // A microphone switched on that the recording does not have yet is added; a failure
            // turns the switch off again.
            if (rec && h->toggles[record_ui::kMicrophone] && !*mic) {
                if (auto st = rec->add_microphone(std::nullopt); st) {
                    *mic = true;
                } else {
                    std::fprintf(stderr, "qmtool: microphone: %s\n", st.error().to_string().c_str());
                    // Has to come before the shared state is written and the line printed, so that
                    // both show the switch as off.
                    h->toggles[record_ui::kMicrophone] = false;
                }
            }
            if (rec) {
                // Written after the attempt to add a microphone, so the mute state follows its
                // outcome. The single overlay switch sets both clicks and keys.
                auto shared = rec->shared();
                shared->mic_muted = !h->toggles[record_ui::kMicrophone];
                shared->system_audio_muted = !h->toggles[record_ui::kSystemAudio];
                shared->webcam_visible = h->toggles[record_ui::kWebcam];
                shared->show_clicks = h->toggles[record_ui::kInputOverlays];
                shared->show_keys = h->toggles[record_ui::kInputOverlays];
            }
            auto b = [](bool v) { return v ? "1" : "0"; };
            say(std::string("toggles mic=") + b(h->toggles[0]) + " sys=" + b(h->toggles[1]) + " cam=" +
                b(h->toggles[2]) + " input=" + b(h->toggles[3]));
        }
        // Lets the elapsed time move on screen while no input arrives.
        ctx.request_repaint_after(std::chrono::milliseconds(200), gui::RepaintCause::here("recording"));
        // The results of both show calls are dropped: this mode ends on RecordStop, not on a
        // window's request to close.
        frame->show(ctx, host);
        controls->show(ctx, host);
        for (const ShellCommand& c : std::exchange(host.outbox, {})) {
            if (std::holds_alternative<cmd::RecordPause>(c)) {
                if (rec) rec->pause();
                // A repeated pause keeps the first paused_at; moving it forward would count time
                // already paused as running.
                if (!fake->paused) fake->paused_at = Clock::now();
                fake->paused = true;
            } else if (std::holds_alternative<cmd::RecordResume>(c)) {
                if (rec) rec->resume();
                // Without the check, a resume with no pause before it would add the time since the
                // clock's epoch.
                if (fake->paused) fake->paused_for += Clock::now() - fake->paused_at;
                fake->paused = false;
            } else if (std::holds_alternative<cmd::RecordStop>(c)) {
                if (rec) {
                    // The frame waits here until finish returns, and the loop ends whether it gave
                    // a path or an error.
                    auto done = rec->finish();
                    if (done)
                        say("finished " + done->path.string());
                    else
                        say("error " + done.error().to_string());
                }
                // Commands queued behind the stop are dropped with the batch.
                return false;
            }
        }
        return true;
    });
}

// Ends only when the window asks to close; its commands are printed by push and not acted on here.
int scroll(StandIn& host, qmtool::ArgList& a) {
    const auto& p = a.positional();
    if (p.size() != 2) return qmtool::usage_error("usage: qmtool record-ui scroll X,Y,W,H");
    const auto region = parse_rect(p[1]);
    if (!region) return qmtool::usage_error("the region is X,Y,W,H");
    const auto [work, scale] = monitor_of(*region);
    auto slot = std::make_shared<Slot>();
    slot->window = std::make_unique<record_ui::ScrollHud>(record_ui::ScrollHud::create(host, *region, work, scale));
    return run_loop(host, [&host, slot](gui::Context& ctx) { return !slot->show(ctx, host); });
}

int trim(StandIn& host, qmtool::ArgList& a) {
    const bool gif = a.flag("--gif");
    const auto& p = a.positional();
    if (p.size() != 2) return qmtool::usage_error("usage: qmtool record-ui trim FILE [--gif]");
    // Probed before anything is shown: a file that cannot be read ends with code 1 and no window,
    // and the window needs the duration when it is built.
    auto info = mfread::probe_duration(p[1]);
    if (!info) {
        std::fprintf(stderr, "qmtool: %s\n", info.error().to_string().c_str());
        return 1;
    }
    auto slot = std::make_shared<Slot>();
    const auto [x, y] = input::cursor_pos();
    const auto [work, scale] = ui_common::monitor_at(x, y);
    slot->window = std::make_unique<record_ui::TrimWindow>(p[1], *info, gif, work, scale);
    return run_loop(host, [&host, slot](gui::Context& ctx) {
        // The front request reaches the window on its first frame only, as Slot drops it
        // afterwards.
        if (slot->show(ctx, host, true)) return false;
        // A hand-over ends the stand-in: the shell would export and then close the window.
        for (const ShellCommand& c : std::exchange(host.outbox, {}))
            if (std::holds_alternative<cmd::TrimDone>(c) || std::holds_alternative<cmd::RecordCancel>(c)) return false;
        return true;
    });
}

int run_record_ui(qmtool::Args raw) {
    qmtool::ArgList a(raw);
    std::string look = "dark";
    // Taken here once for all modes, before one of them is chosen.
    a.option("--theme", look);
    // Lives on this stack frame for the whole run. The modes capture it by reference, which holds
    // because run_loop does not return before the loop is over.
    StandIn host;
    const auto dark = qmtool::theme_tool::parse_look(look);
    if (!dark) return qmtool::usage_error("--theme is dark or light");
    host.dark_flag = *dark;
    const auto& p = a.positional();
    // With no mode word this is empty, matches none of the names and ends in the usage error.
    const std::string what = p.empty() ? "" : p[0];
    if (what == "countdown") return countdown(host, a);
    if (what == "hud") return hud(host, a);
    if (what == "scroll") return scroll(host, a);
    if (what == "trim") return trim(host, a);
    return qmtool::usage_error("usage: qmtool record-ui countdown|hud|scroll|trim ... [--theme dark|light]");
}

const qmtool::Command kRecordUi{
    "record-ui",
    "record-ui countdown SECONDS delayed|record [X,Y,W,H] | hud X,Y,W,H [--gif] [--record OUT.mp4] |\n"
    "                       scroll X,Y,W,H | trim FILE [--gif]   [--theme dark|light]\n"
    "                       one recording window under a stand-in shell; prints each command pushed",
    run_record_ui};

}  // namespace
