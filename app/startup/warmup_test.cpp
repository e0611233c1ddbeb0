// The capture-rewarm thread's watch loop against scripted session events: what wakes the UI and
// sets the hotkey retry flag, a burst of events turned into one warm-up, the log lines, and a
// warm-up that throws.
#include "app/startup/warmup.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/hotkeys/state.hpp"
#include "core/testing/log_lines.hpp"

namespace qm::startup {
namespace {

using Ev = system::SessionEvent;

TEST(CaptureRewarm, OneWarmUpPerBurstWakingOnlyForItsUnlockOrResume) {
    qm::testing::LogLines log;
    hotkeys::hotkeys_retry_now.store(false);
    auto [tx, rx] = channel<Ev>();
    std::optional<Sender<Ev>> sender(std::move(tx));
    std::vector<std::string> steps;
    int pauses = 0, warm_ups = 0;
    std::vector<bool> retry_at_warm_up;
    RewarmPorts ports;
    ports.wake = [&] { steps.push_back("wake"); };
    ports.pause = [&] {
        steps.push_back("pause");
        // A burst that arrives during the first pause: dropped unseen.
        if (pauses++ == 0)
            for (Ev e : {Ev::Resume, Ev::DisplayChange, Ev::Unlock}) sender->send(e);
    };
    ports.warm_up = [&] {
        steps.push_back("warm-up");
        retry_at_warm_up.push_back(hotkeys::hotkeys_retry_now.exchange(false));
        switch (warm_ups++) {
            case 0:  // the next events: the session ends (nothing), then a screen change
                sender->send(Ev::EndSession);
                sender->send(Ev::DisplayChange);
                return;
            case 1:  // this warm-up fails; the loop goes on with a resume
                sender->send(Ev::Resume);
                throw std::runtime_error("capture session lost");
            default:  // the watcher ends: the loop ends
                sender.reset();
        }
    };
    sender->send(Ev::Unlock);
    rewarm_loop(rx, ports);

    EXPECT_EQ(steps, (std::vector<std::string>{"wake", "pause", "warm-up",  // the unlock
                                               "pause", "warm-up",          // the screen change
                                               "wake", "pause", "warm-up"}));  // the resume
    // The flag is set by the unlock and the resume, not by the screen change nor by the burst.
    EXPECT_EQ(retry_at_warm_up, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(log.count("DEBUG quillmark::shell capture re-warm-up after "), 3);
    for (const char* name : {"Unlock", "DisplayChange", "Resume"})
        EXPECT_EQ(log.count(std::string("capture re-warm-up after ") + name), 1) << name;
    EXPECT_EQ(log.count("ERROR quillmark::shell capture re-warm-up panicked"), 1);
}

}  // namespace
}  // namespace qm::startup
