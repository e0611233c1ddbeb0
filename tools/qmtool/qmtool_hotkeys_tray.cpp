// qmtool hotkeys | tray: the hotkeys registered from a settings file as at start-up, and the
// tray icon with its menu, each reporting what reaches the shell.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/hotkeys/bridge.hpp"
#include "app/hotkeys/state.hpp"
#include "app/l10n/l10n.hpp"
#include "app/tray/tray.hpp"
#include "core/config/load.hpp"
#include "tools/qmtool/qmtool.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Accepts the text only when strtod consumes all of it: "1.5" passes, while "10s" stops at the s
// and an empty string moves nothing. The range test also drops "nan" and "inf", so the value can
// be turned into a deadline. out is written even when the result is false.
bool seconds_arg(const std::string& s, double& out) {
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end && end != s.c_str() && *end == '\0' && out >= 0 && out <= 86400;
}

// SECONDS [--config DIR]: the duration and the settings (defaults without DIR/config.toml).
bool parse_run(qmtool::ArgList& a, std::size_t first, double& secs, qm::config::Config& settings) {
    // first is the index of SECONDS among the positionals: 1 after "listen", 0 for tray. With
    // first = 1 exactly two positionals must be present, and that count is tested before the
    // indexing. Without the file, settings keeps what the caller put in it.
    std::string dir;
    a.option("--config", dir);
    if (a.missing_value || a.positional().size() != first + 1 || !seconds_arg(a.positional()[first], secs)) return false;
    if (!dir.empty()) {
        const auto path = std::filesystem::path(dir) / "config.toml";
        if (std::filesystem::exists(path)) settings = qm::config::load_from(path);
    }
    // Runs for the defaults too, and before either caller builds anything that may show translated
    // text.
    qm::l10n::set_language(settings.general.language);
    return true;
}

void line(const std::string& text) {
    // Flushed per line because stdout to a pipe is block-buffered, and a script waiting for
    // "ready" would otherwise see nothing until exit.
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

void print_action(qm::hotkeys::HotkeyAction action) { line("hotkey " + std::string(qm::hotkeys::info(action).name)); }

int run_hotkeys(qmtool::Args args) {
    using namespace qm::hotkeys;
    qmtool::ArgList a(args);
    double secs = 0;
    qm::config::Config settings;
    if (a.positional().empty() || a.positional()[0] != "listen" || !parse_run(a, 1, secs, settings))
        return qmtool::usage_error("usage: hotkeys listen SECONDS [--config DIR]");

    start_hotkey_bridge();
    auto started = start_hotkeys(settings.hotkeys, system_desktop(), qm::keys::create_hotkey_manager(),
                                 take_hotkey_receiver(), Clock::now());
    // A reference into started, which therefore has to stay alive until release_all at the end.
    HotkeyState& state = *started.state;
    for (const std::string& p : started.problems) line("problem: " + p);
    line("ready");

    // The time runs from here, after registration, so a slow start does not shorten the listening
    // period.
    const auto until = Clock::now() + std::chrono::duration<double>(secs);
    auto next_retry = Clock::now() + 100ms;
    while (Clock::now() < until) {
        std::uint32_t id;
        // This wait of up to 20 ms also paces the loop, so the snip queue and the retry below are
        // served about that often. An id missing from by_id prints nothing.
        if (state.hotkey_rx.recv_timeout(id, 20ms) == qm::RecvStatus::Value) {
            if (auto it = state.by_id.find(id); it != state.by_id.end()) print_action(it->second);
        }
        // Queued chords are drained even without a snip_hook, but they print only with one. A
        // chord shared by two routes gives two lines.
        while (auto chord = state.snip_rx.try_recv())
            for (const SnipRoute& r : state.snip_routes)
                if (state.snip_hook && r.chord == *chord) print_action(r.action);
        if (Clock::now() >= next_retry) {
            next_retry = Clock::now() + 100ms;
            // Entries appended during the retry are found by index: with 2 before and 3 after,
            // only entry 2 is announced. Hotkeys registered at start-up are not listed this way.
            const std::size_t before = state.registered.size();
            report_hotkey_problems(state, Clock::now());
            for (std::size_t i = before; i < state.registered.size(); ++i)
                line("hotkey " + state.registered[i].display + " for " +
                     std::string(action_label_key(state.registered[i].action)) + " registered on retry");
        }
    }
    release_all(state);
    return 0;
}

int run_tray(qmtool::Args args) {
    qmtool::ArgList a(args);
    double secs = 0;
    qm::config::Config settings;
    if (!parse_run(a, 0, secs, settings)) return qmtool::usage_error("usage: tray SECONDS [--config DIR]");
    // The tray object holds the event queue read below, so it stays in scope for the whole run.
    auto tray = qm::tray::try_build_tray(settings, qm::tray::system_tray_desktop());
    if (!tray) {
        line("tray failed: " + tray.error().to_string());
        return 1;
    }
    line("tray ready");
    const auto until = Clock::now() + std::chrono::duration<double>(secs);
    // Reused for each event; id is read for Menu only.
    qm::tray::TrayMsg msg;
    while (Clock::now() < until) {
        if (tray->events.recv_timeout(msg, 20ms) != qm::RecvStatus::Value) continue;
        switch (msg.kind) {
            case qm::tray::TrayMsg::Click: line("click"); break;
            case qm::tray::TrayMsg::DoubleClick: line("double-click"); break;
            case qm::tray::TrayMsg::Menu: line("menu " + msg.id); break;
        }
    }
    return 0;
}

// The quoted output words are the ones run_hotkeys and print_action print, so change them
// together.
qmtool::Command hotkeys_cmd{"hotkeys",
                            "hotkeys listen SECONDS [--config DIR]  register the hotkeys of DIR/config.toml (defaults "
                            "without it); print \"problem: TEXT\", \"ready\", then \"hotkey ACTION\" per press",
                            run_hotkeys};
qmtool::Command tray_cmd{"tray",
                         "tray SECONDS [--config DIR]    show the tray icon and menu; print \"tray ready\", then "
                         "\"click\", \"double-click\" or \"menu ID\" per event",
                         run_tray};

}  // namespace
