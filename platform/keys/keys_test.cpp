// The chord and PrintScreen machines as tables of key events, and the Print key takeover on a
// test copy of the desktop's shortcut schema with a key store in a temporary data folder.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/log.hpp"
#include "core/testing/testing.hpp"
#include "platform/keys/keys.hpp"
#include "platform/keys/printscreen_takeover.hpp"
#include "platform/keystore/keystore.hpp"
#include "platform/testing/xvfb.hpp"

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

namespace qm::system {
namespace {

using Accels = std::vector<std::string>;

// A copy of the desktop's shortcut schema (the same id and keys, plus one key the takeover must
// not touch), compiled into a folder GSettings reads before the system's, over the memory
// backend. GSettings reads its schema folders once per process, so the folder outlives the tests.
void install_test_schema() {
    static const bool installed = [] {
        auto* dir = new testing::TempDir();
        testing::write_file(dir->path() / "org.gnome.shell.keybindings.gschema.xml", R"(<schemalist>
  <schema id="org.gnome.shell.keybindings" path="/org/gnome/shell/keybindings/">
    <key name="show-screenshot-ui" type="as"><default>['Print']</default></key>
    <key name="screenshot" type="as"><default>['&lt;Shift&gt;Print']</default></key>
    <key name="screenshot-window" type="as"><default>['&lt;Alt&gt;Print']</default></key>
    <key name="toggle-overview" type="as"><default>['&lt;Super&gt;s']</default></key>
  </schema>
</schemalist>
)");
        if (testing::run_command({"glib-compile-schemas", dir->path().string()}) != 0) return false;
        ::setenv("GSETTINGS_SCHEMA_DIR", dir->path().c_str(), 1);
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        return true;
    }();
    ASSERT_TRUE(installed) << "glib-compile-schemas failed";
}

// A data folder of its own for the key store, a profile chosen per test, and the desktop's
// shortcuts at their defaults.
class Takeover : public ::testing::Test {
protected:
    void SetUp() override {
        install_test_schema();
        if (HasFatalFailure()) return;
        settings_ = g_settings_new(std::string(kScreenshotSchema).c_str());
        for (const char* key : {"show-screenshot-ui", "screenshot", "screenshot-window", "toggle-overview"})
            g_settings_reset(settings_, key);
    }
    void TearDown() override {
        if (settings_) g_object_unref(settings_);
    }

    Accels get(const char* key) const {
        Accels out;
        gchar** v = g_settings_get_strv(settings_, key);
        for (gchar** p = v; *p; ++p) out.emplace_back(*p);
        g_strfreev(v);
        return out;
    }
    void set(const char* key, const Accels& accels) {
        std::vector<const gchar*> v;
        for (const auto& a : accels) v.push_back(a.c_str());
        v.push_back(nullptr);
        ASSERT_TRUE(g_settings_set_strv(settings_, key, v.data()));
    }
    // The three screenshot shortcuts.
    std::array<Accels, 3> shortcuts() const {
        return {get("show-screenshot-ui"), get("screenshot"), get("screenshot-window")};
    }
    std::optional<std::string> saved(const std::string& name) const {
        auto v = store().get(kSavedSubkey, name);
        if (!v.ok() || !*v) return std::nullopt;
        return std::get<std::string>(**v);
    }
    keystore::KeyStore store() const { return keystore::KeyStore(dir / "Quillmark" / "keystore.txt"); }
    bool run(bool take) {
        auto r = set_printscreen_takeover(take);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
        return r.ok() && *r;
    }

    testing::TempDir dir;
    testing::ScopedEnv appdata{"APPDATA", dir.path().string()};
    testing::ScopedEnv profile{"QUILLMARK_PROFILE", std::nullopt};
    GSettings* settings_ = nullptr;
    const std::array<Accels, 3> defaults{Accels{"Print"}, Accels{"<Shift>Print"}, Accels{"<Alt>Print"}};
};

TEST_F(Takeover, OnOffAndOnAgain) {
    set("show-screenshot-ui", {"Print", "<Super>p"});
    const std::array<Accels, 3> before{Accels{"Print", "<Super>p"}, defaults[1], defaults[2]};
    EXPECT_EQ(desktop_binds_printscreen(), true);

    EXPECT_TRUE(run(true));
    EXPECT_EQ(shortcuts(), (std::array<Accels, 3>{Accels{"<Super>p"}, Accels{}, Accels{}}));
    EXPECT_EQ(get("toggle-overview"), Accels{"<Super>s"}) << "other shortcuts are not touched";
    EXPECT_EQ(desktop_binds_printscreen(), false);
    EXPECT_EQ(saved("show-screenshot-ui"), "['Print', '<Super>p']");
    EXPECT_EQ(saved("screenshot-window"), "['<Alt>Print']");
    EXPECT_FALSE(run(true)) << "taken already: nothing is written";

    EXPECT_TRUE(run(false));
    EXPECT_EQ(shortcuts(), before);
    EXPECT_EQ(saved("show-screenshot-ui"), std::nullopt);
    EXPECT_FALSE(run(false)) << "free already: nothing is written";

    EXPECT_TRUE(run(true));
    EXPECT_EQ(shortcuts(), (std::array<Accels, 3>{Accels{"<Super>p"}, Accels{}, Accels{}}));
    EXPECT_TRUE(run(false));
    EXPECT_EQ(shortcuts(), before);
}

TEST_F(Takeover, AShortcutTheUserChangedMeanwhileIsKept) {
    EXPECT_TRUE(run(true));
    set("screenshot-window", {"<Super>w"});
    log::Capture cap;
    EXPECT_TRUE(run(false));
    EXPECT_EQ(shortcuts(), (std::array<Accels, 3>{defaults[0], defaults[1], Accels{"<Super>w"}}));
    EXPECT_TRUE(cap.contains("the desktop's screenshot-window shortcut changed while PrintScreen was taken; kept as it is"));
    EXPECT_EQ(saved("screenshot-window"), std::nullopt);
}

TEST_F(Takeover, TheFirstSavedValuesSurviveATakeAfterACrash) {
    EXPECT_TRUE(run(true));
    // The program ended without handing back; the desktop put Print back in the meantime.
    set("show-screenshot-ui", {"Print"});
    EXPECT_TRUE(run(true));
    EXPECT_EQ(get("show-screenshot-ui"), Accels{});
    EXPECT_EQ(saved("screenshot"), "['<Shift>Print']");
    EXPECT_TRUE(run(false));
    EXPECT_EQ(shortcuts(), defaults);
}

TEST_F(Takeover, NamedProfileLeavesTheShortcutsWhileTheDefaultHoldsThem) {
    EXPECT_TRUE(run(true));  // the default profile takes the key
    {
        testing::ScopedEnv work("QUILLMARK_PROFILE", "work");
        EXPECT_FALSE(run(true));
        EXPECT_EQ(saved("screenshot-work"), "@as []") << "the profile found the key taken";
        log::Capture cap;
        EXPECT_FALSE(run(false));
        EXPECT_TRUE(cap.contains("PrintScreen left as is: another Quillmark profile holds it"));
        EXPECT_EQ(get("show-screenshot-ui"), Accels{});
        EXPECT_EQ(saved("screenshot-work"), std::nullopt);
    }
    EXPECT_EQ(saved("screenshot"), "['<Shift>Print']");
    EXPECT_TRUE(run(false));
    EXPECT_EQ(shortcuts(), defaults);
}

TEST_F(Takeover, WithoutTheDesktopsSchemaNothingIsWritten) {
    for (bool take : {true, false, true}) {
        auto r = set_printscreen_takeover(take, "org.quillmark.test.absent");
        ASSERT_TRUE(r.ok());
        EXPECT_FALSE(*r);
    }
    EXPECT_FALSE(std::filesystem::exists(store().path())) << "the key store is not even created";
    EXPECT_EQ(shortcuts(), defaults);
}

TEST(TakeoverAccelerators, OnlyThePrintKeyCounts) {
    const std::pair<const char*, bool> cases[] = {
        {"Print", true},       {"<Shift>Print", true}, {"<Primary><Alt>Print", true}, {"print", true},
        {"<Super>p", false},   {"Sys_Req", false},     {"<Print>", false},            {"", false},
        {"PrintScreen", false}, {"<Alt>KP_Print", false}};
    for (auto [accel, on] : cases) EXPECT_EQ(accelerator_on_print(accel), on) << accel;
}

}  // namespace
}  // namespace qm::system
