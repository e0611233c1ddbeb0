// The chord and PrintScreen machines as tables of key events.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/keys/keys.hpp"

namespace qm::snip {
namespace {

constexpr uint32_t kS = vk::S, kR = vk::R;

// One step of a chord case: an event, optionally the live modifiers to reconcile first and the
// paused flag, and the decision expected.
struct Step {
    uint32_t key;
    uint32_t time;
    bool down;
    bool swallow;
    std::optional<int> chord;
    std::optional<LiveModifiers> live = std::nullopt;
    bool paused = false;
};

struct ChordCase {
    const char* name;
    std::vector<Step> steps;
};

const LiveModifiers kWinShift{true, true, false, false};

TEST(ChordStep, Table) {
    const std::vector<ChordCase> cases = {
        {"win+shift+s taken, modifiers pass",
         {{vk::LWin, 0, true, false, {}}, {vk::LShift, 5, true, false, {}}, {kS, 10, true, true, 0},
          {kS, 60, false, true, {}}, {vk::LShift, 70, false, false, {}}, {vk::LWin, 80, false, false, {}}}},
        {"win+shift+r gives chord 1", {{vk::RWin, 0, true, false, {}}, {vk::RShift, 1, true, false, {}}, {kR, 2, true, true, 1}}},
        {"held S: repeats within 1100 ms eaten, no second chord",
         {{vk::LWin, 0, true, false, {}}, {vk::Shift, 0, true, false, {}}, {kS, 100, true, true, 0},
          {kS, 600, true, true, {}}, {kS, 1700, true, true, {}}, {kS, 2800, true, true, {}}, {kS, 2900, false, true, {}}}},
        {"a key-down 1101 ms after the last is judged afresh",
         {{vk::LWin, 0, true, false, {}}, {vk::LShift, 0, true, false, {}}, {kS, 100, true, true, 0},
          {kS, 1201, true, true, 0}}},
        {"exactly 1100 ms is still a repeat",
         {{vk::LWin, 0, true, false, {}}, {vk::LShift, 0, true, false, {}}, {kS, 100, true, true, 0},
          {kS, 1200, true, true, {}}}},
        {"repeat across the wrap of the event clock",
         {{vk::LWin, 0, true, false, {}}, {vk::LShift, 0, true, false, {}}, {kS, 0xFFFFFF00u, true, true, 0},
          {kS, 0x100, true, true, {}}}},
        {"ctrl held: nothing taken",
         {{vk::LWin, 0, true, false, {}}, {vk::LShift, 0, true, false, {}}, {vk::RControl, 0, true, false, {}},
          {kS, 1, true, false, {}}, {kS, 2, false, false, {}}}},
        {"alt held: nothing taken",
         {{vk::LWin, 0, true, false, {}}, {vk::LShift, 0, true, false, {}}, {vk::LMenu, 0, true, false, {}},
          {kR, 1, true, false, {}}}},
        {"win+s without shift passes", {{vk::LWin, 0, true, false, {}}, {kS, 1, true, false, {}}}},
        {"shift+s without win passes", {{vk::LShift, 0, true, false, {}}, {kS, 1, true, false, {}}}},
        {"release without a taken press passes", {{kS, 1, false, false, {}}, {kR, 1, false, false, {}}}},
        {"side-less shift release clears the right side too",
         {{vk::LWin, 0, true, false, {}}, {vk::RShift, 0, true, false, {}}, {vk::Shift, 1, false, false, {}},
          {kS, 2, true, false, {}}}},
        {"other keys pass", {{vk::LWin, 0, true, false, {}}, {vk::LShift, 0, true, false, {}}, {0x41, 1, true, false, {}}}},
        {"missed modifier release corrected from the live keyboard",
         {{vk::LWin, 0, true, false, {}}, {vk::LShift, 0, true, false, {}}, {vk::LControl, 0, true, false, {}},
          {kS, 5, true, true, 0, kWinShift}}},
        {"unrecorded live modifiers count as the left keys", {{kS, 5, true, true, 0, kWinShift}}},
        {"live release of Super clears both sides",
         {{vk::RWin, 0, true, false, {}}, {vk::LShift, 0, true, false, {}},
          {kS, 5, true, false, {}, LiveModifiers{false, true, false, false}}}},
        {"paused: fresh chords pass, a taken press keeps its release eaten",
         {{kS, 1, true, true, 0, kWinShift}, {kR, 2, true, false, {}, kWinShift, true}, {kS, 3, false, true, {}},
          {kS, 4, true, false, {}, kWinShift, true}}},
    };
    for (const auto& c : cases) {
        ChordState state;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            if (s.live) {
                reconcile_modifiers(state, *s.live);
                state.paused = s.paused;
            }
            const ChordDecision d = chord_step(state, {s.key, s.time, s.down});
            EXPECT_EQ(d.swallow, s.swallow) << c.name << ", step " << i;
            EXPECT_EQ(d.inject, s.chord.has_value()) << c.name << ", step " << i;
            EXPECT_EQ(d.chord.has_value(), s.chord.has_value()) << c.name << ", step " << i;
            if (d.chord && s.chord) {
                EXPECT_EQ(int(*d.chord), *s.chord) << c.name << ", step " << i;
            }
        }
    }
}

struct PrtStep {
    bool down;
    LiveModifiers live;
    uint8_t mask;
    bool paused;
    bool swallow;
    std::optional<int> index;
};

TEST(PrintScreenStep, Table) {
    const LiveModifiers none{}, alt{false, false, false, true}, ctrl{false, false, true, false},
        shift{false, true, false, false}, all{false, true, true, true}, win{true, false, false, false};
    const uint8_t def = kDefaultPrintScreenMask;
    const std::vector<std::pair<const char*, std::vector<PrtStep>>> cases = {
        {"default sets map to their indices",
         {{true, none, def, false, true, 0}, {false, none, def, false, true, {}}, {true, alt, def, false, true, 4},
          {false, alt, def, false, true, {}}, {true, ctrl, def, false, true, 2}, {false, ctrl, def, false, true, {}}}},
        {"a set whose bit is clear passes", {{true, shift, def, false, false, {}}, {false, shift, def, false, false, {}}}},
        {"all three modifiers", {{true, all, 0x80, false, true, 7}}},
        {"super held passes whatever the mask", {{true, win, 0xFF, false, false, {}}}},
        {"held key: one press, repeats and release eaten",
         {{true, none, def, false, true, 0}, {true, none, def, false, true, {}}, {true, none, def, false, true, {}},
          {false, none, def, false, true, {}}}},
        {"paused presses pass, a held press keeps its release eaten",
         {{true, none, def, false, true, 0}, {false, none, def, true, true, {}}, {true, none, def, true, false, {}}}},
        {"new mask applies from the next press; a held press stays held",
         {{true, none, def, false, true, 0}, {true, none, 0, false, true, {}}, {false, none, 0, false, true, {}},
          {true, none, 0, false, false, {}}}},
    };
    for (const auto& [name, steps] : cases) {
        PrintScreenState state;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const auto& s = steps[i];
            const auto d = printscreen_step(state, s.down, s.live, s.mask, s.paused);
            EXPECT_EQ(d.swallow, s.swallow) << name << ", step " << i;
            EXPECT_EQ(d.index.has_value(), s.index.has_value()) << name << ", step " << i;
            if (d.index && s.index) {
                EXPECT_EQ(*d.index, *s.index) << name << ", step " << i;
            }
        }
    }
}

}  // namespace
}  // namespace qm::snip
