// For tests of what is built over the shell: a shell over the shared fake platform whose
// handlers record the results, pins and captures they are asked for.
#pragma once

#include <string>
#include <vector>

#include "app/shell/test_platform.hpp"
#include "app/toast/toast.hpp"

namespace qm::shell::test {

using namespace std::chrono_literals;

// A shell over the given slots; every result toast, notice and pin is recorded.
class ShellFixture : public ShellFixtureBase {
protected:
    std::vector<ToastContent> toasts;
    std::vector<PinRequest> pins;
    std::vector<std::string> calls;
    Sender<std::vector<std::string>> ipc_tx;  // forwarded command lines

    // The slots every test records; `install` adds the ones under test.
    ShellHandlers recording_handlers() {
        ShellHandlers h;
        h.show_result_toast = [this](Shell&, const ToastContent& t) { toasts.push_back(t); };
        h.open_pin = [this](Shell&, PinRequest p) { pins.push_back(std::move(p)); };
        h.begin_region_capture = [this](Shell&, CaptureStart start) {
            calls.push_back(start.purpose ? "region " + std::string(region_purpose_name(*start.purpose)) : "region");
        };
        h.open_editor_window = [this](Shell&, EditorRequest r) { calls.push_back("editor " + std::string(r.mode)); };
        h.start_capture_save = [this](Shell&, CaptureOutput o) { calls.push_back("save " + std::string(o.mode)); };
        h.open_edit_start = [this](Shell&, EditorRequest r, std::shared_ptr<workers::FrozenScreens> s) {
            calls.push_back("edit " + std::string(r.mode) + (s ? " over frozen screens" : ""));
        };
        h.reload_history = [this](Shell&) { calls.push_back("reload history"); };
        h.unlink_history_windows = [this](Shell&) { calls.push_back("unlink history"); };
        h.start_update_check = [this](Shell&, bool manual) { calls.push_back(manual ? "check manual" : "check"); };
        return h;
    }

    std::unique_ptr<Shell> make(ShellHandlers h, config::Config config = config::Config::default_()) {
        StartupState st;
        config.general.last_version = QM_TEST_VERSION;
        config.general.tour_seen = true;
        st.config = std::move(config);
        st.tray.reset();
        auto [itx, irx] = channel<std::vector<std::string>>();
        ipc_tx = std::move(itx);
        st.ipc_rx = std::move(irx);
        auto s = construct(std::move(st), std::move(h));
        s->command_queue.clear();  // the start-up notices
        calls.clear();
        return s;
    }

    void advance(Clock::duration d) { platform->t += d; }
};

}  // namespace qm::shell::test
