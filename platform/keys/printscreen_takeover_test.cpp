// The Print key takeover on test copies of the desktops' shortcut schemas, compiled into a folder
// GSettings reads before the system's, over the memory backend, with the saved originals in a
// temporary data folder. A holder that crashes is a real child process killed with SIGKILL,
// over the keyfile backend that outlives it.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/base/log.hpp"
#include "core/testing/testing.hpp"
#include "platform/keys/printscreen_takeover.hpp"
#include "platform/testing/child.hpp"
#include "platform/testing/xvfb.hpp"

namespace qm::system {
namespace {

// Runs set_printscreen_takeover against real GSettings objects and compares the resulting shortcut
// texts, user values, return values and the takeover file. The Takeover fixture sets the
// environment first, then opens one GSettings per schema; the takeover and the tests share the
// backend of the process, so get() and user_values() see what run() wrote. schema_dir() has to
// come before the first GSettings use, which is why SetUp and the crash test begin with it. The
// crash test needs a holder in another process, so it starts this same binary again with only
// TakeoverChild selected and reads the results from the keyfile.
constexpr PrintChords P = print_chord(0), SP = print_chord(kPrintShift), AP = print_chord(kPrintAlt);

// Three homes as the desktops ship them (lists of accelerators, and the window manager's single
// accelerators), each with one key the takeover must not touch.
constexpr const char* kSchemas = R"(<schemalist>
  <schema id="org.gnome.shell.keybindings" path="/org/gnome/shell/keybindings/">
    <key name="show-screenshot-ui" type="as"><default>['Print']</default></key>
    <key name="screenshot" type="as"><default>['&lt;Shift&gt;Print']</default></key>
    <key name="screenshot-window" type="as"><default>['&lt;Alt&gt;Print']</default></key>
    <key name="toggle-overview" type="as"><default>['&lt;Super&gt;s']</default></key>
  </schema>
  <schema id="org.gnome.settings-daemon.plugins.media-keys" path="/org/gnome/settings-daemon/plugins/media-keys/">
    <key name="screenshot" type="as"><default>['Print']</default></key>
    <key name="window-screenshot" type="as"><default>['&lt;Alt&gt;Print']</default></key>
    <key name="area-screenshot" type="as"><default>['&lt;Shift&gt;Print']</default></key>
    <key name="screenshot-clip" type="as"><default>['&lt;Control&gt;Print']</default></key>
    <key name="calculator" type="as"><default>['XF86Calculator']</default></key>
  </schema>
  <schema id="org.mate.Marco.global-keybindings" path="/org/mate/marco/global-keybindings/">
    <key name="run-command-screenshot" type="s"><default>'Print'</default></key>
    <key name="run-command-window-screenshot" type="s"><default>'&lt;Alt&gt;Print'</default></key>
    <key name="run-command-terminal" type="s"><default>'&lt;Control&gt;&lt;Alt&gt;t'</default></key>
  </schema>
</schemalist>
)";

// A key name alone is ambiguous: "screenshot" exists both in the shell's schema and in the media
// keys, so tests name a key by the pair.
struct Key {
    const char* schema;
    const char* key;
};
constexpr const char* kShell = "org.gnome.shell.keybindings";
constexpr const char* kMedia = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kMarco = "org.mate.Marco.global-keybindings";
// Holds each key of kSchemas, also the three the takeover must leave alone. SetUp resets and
// user_values() reports through this list, so a key added to the schemas but not here would keep
// its value between tests and a stray write to it would go unnoticed. The order counts too: the
// expected lists of user values follow it. kMediaKeys names two clip keys that the test schema
// does not have, so a run also covers keys that are absent.
const Key kAllKeys[] = {{kShell, "show-screenshot-ui"},     {kShell, "screenshot"},
                        {kShell, "screenshot-window"},      {kShell, "toggle-overview"},
                        {kMedia, "screenshot"},             {kMedia, "window-screenshot"},
                        {kMedia, "area-screenshot"},        {kMedia, "screenshot-clip"},
                        {kMedia, "calculator"},             {kMarco, "run-command-screenshot"},
                        {kMarco, "run-command-window-screenshot"}, {kMarco, "run-command-terminal"}};

// GSettings reads its schema folders once per process, so the folder outlives the tests: it is
// never deleted, and kept in a static so that leak checkers see it kept.
const std::filesystem::path& schema_dir() {
    // Compiled at the first call and set in the environment before any GSettings object exists; a
    // later change of the variable would not reach the schema source GLib has already built.
    static const std::filesystem::path dir = [] {
        static testing::TempDir* const d = new testing::TempDir();
        testing::write_file(d->path() / "quillmark-test.gschema.xml", kSchemas);
        // An empty path stands for failure. Callers assert on it, because g_settings_new aborts
        // the whole process when a schema is not installed.
        if (testing::run_command({"glib-compile-schemas", d->path().string()}) != 0) return std::filesystem::path();
        ::setenv("GSETTINGS_SCHEMA_DIR", d->path().c_str(), 1);
        return d->path();
    }();
    return dir;
}

// Prints without type annotations, so an empty list reads "[]" and not "@as []", and a string
// keeps its quotes: the expected text for a switched-off single accelerator is "'disabled'",
// quotes included.
std::string text_of(GVariant* v) {
    gchar* t = g_variant_print(v, FALSE);
    std::string out(t);
    g_free(t);
    return out;
}

// A data folder of its own, the default profile, and every shortcut at its default.
class Takeover : public ::testing::Test {
protected:
    // The resets are needed although each test has a fresh data folder: the memory backend lives
    // as long as the process, so values left by one test would be the next one's user values.
    void SetUp() override {
        ASSERT_FALSE(schema_dir().empty()) << "glib-compile-schemas failed";
        for (const char* schema : {kShell, kMedia, kMarco}) settings_.push_back(g_settings_new(schema));
        for (const auto& k : kAllKeys) g_settings_reset(settings(k.schema), k.key);
    }
    // Also runs when SetUp's assertion failed; the list is empty then and nothing is released.
    void TearDown() override {
        for (auto* s : settings_) g_object_unref(s);
    }
    // The returned object stays owned by the fixture and is valid until TearDown; callers must not
    // release it. Only the three schemas opened in SetUp are found.
    GSettings* settings(const char* schema) const {
        for (auto* s : settings_) {
            gchar* id = nullptr;
            // g_object_get hands out a copy of the string, so it is compared first and freed
            // before either way out of the loop body.
            g_object_get(s, "schema-id", &id, nullptr);
            const bool match = std::string_view(id) == schema;
            g_free(id);
            if (match) return s;
        }
        return nullptr;
    }
    // Gives the value in effect, whether it is the user's or the default. Use user_set() where the
    // difference matters.
    std::string get(const char* schema, const char* key) const {
        GVariant* v = g_settings_get_value(settings(schema), key);
        std::string out = text_of(v);
        g_variant_unref(v);
        return out;
    }
    // g_settings_get_user_value returns null when the key is at its default. This tells a key that
    // was reset from one that was written with a value equal to the default, which get() shows as
    // the same text.
    bool user_set(const char* schema, const char* key) const {
        GVariant* v = g_settings_get_user_value(settings(schema), key);
        if (v) g_variant_unref(v);
        return v != nullptr;
    }
    // The type is inferred from the text, so the list needs at least one element: a bare "[]" has
    // no type to infer, parses to null and fails the assertion. A failed assertion here ends this
    // helper, not the calling test.
    void set(const char* schema, const char* key, const char* text) {
        GVariant* v = g_variant_parse(nullptr, text, nullptr, nullptr, nullptr);
        ASSERT_TRUE(v) << text;
        ASSERT_TRUE(g_settings_set_value(settings(schema), key, v));
    }
    // The keys that hold a value of the user's.
    std::vector<std::string> user_values() const {
        std::vector<std::string> out;
        for (const auto& k : kAllKeys)
            if (user_set(k.schema, k.key)) out.push_back(std::string(k.schema) + " " + k.key);
        return out;
    }
    // Passes xfconf = false, so these tests depend on GSettings alone. False means that nothing
    // was written or that the call failed; the failure is told apart by the expectation recorded
    // here.
    bool run(bool take, PrintChords chords = 0) {
        auto r = set_printscreen_takeover(take, chords, {kShortcutSchemas, false});
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
        return r.ok() && *r;
    }

    // Declared before the variables that follow because appdata takes its path from it. Members
    // are destroyed in reverse, so the variables are restored before the folder goes.
    testing::TempDir dir;
    testing::ScopedEnv appdata{"APPDATA", dir.path().string()};
    testing::ScopedEnv profile{"QUILLMARK_PROFILE", std::nullopt};
    // Must be set before the first GSettings object, as it is here, since members are built before
    // SetUp runs. GLib picks its default backend once per process.
    testing::ScopedEnv backend{"GSETTINGS_BACKEND", "memory"};
    std::vector<GSettings*> settings_;
};

// P | AP is (1 << 0) | (1 << 4) = 17. Bindings on Print and Alt+Print go, while Shift+Print (bit
// 2) and Control+Print (bit 4) are outside the mask and stay.
TEST_F(Takeover, OnlyTheHotkeysChordsAreTakenAndDefaultsComeBackAsDefaults) {
    EXPECT_TRUE(run(true, P | AP));
    const std::pair<Key, const char*> taken[] = {
        {{kShell, "show-screenshot-ui"}, "[]"},
        {{kShell, "screenshot"}, "['<Shift>Print']"},
        {{kShell, "screenshot-window"}, "[]"},
        {{kShell, "toggle-overview"}, "['<Super>s']"},
        {{kMedia, "screenshot"}, "[]"},
        {{kMedia, "window-screenshot"}, "[]"},
        {{kMedia, "area-screenshot"}, "['<Shift>Print']"},
        {{kMedia, "screenshot-clip"}, "['<Control>Print']"},
        {{kMarco, "run-command-screenshot"}, "'disabled'"},
        {{kMarco, "run-command-window-screenshot"}, "'disabled'"},
        {{kMarco, "run-command-terminal"}, "'<Control><Alt>t'"},
    };
    for (const auto& [k, text] : taken) EXPECT_EQ(get(k.schema, k.key), text) << k.schema << " " << k.key;
    // Two keys in each of the three schemas. Rewriting an untouched key with its own value would
    // leave the texts above correct but raise this count.
    EXPECT_EQ(user_values().size(), 6u) << "the other bindings are not even written";
    EXPECT_TRUE(std::filesystem::exists(takeover_file()));
    EXPECT_FALSE(run(true, P | AP)) << "taken already: nothing is written";

    EXPECT_TRUE(run(false));
    // Checks for the absence of user values, since equal text alone would also pass if the
    // defaults had been written back as values.
    EXPECT_EQ(user_values(), std::vector<std::string>{}) << "every key is at the desktop's default again";
    EXPECT_EQ(get(kShell, "show-screenshot-ui"), "['Print']");
    EXPECT_FALSE(std::filesystem::exists(takeover_file()));
    EXPECT_FALSE(run(false)) << "free already: nothing is written";
}

// Every descriptor the limit allows but `left`, taken until the end of the scope.
class DescriptorsTaken {
public:
    // Fills the descriptor table until open fails, then frees `left` of them again. With 0 left, a
    // further open in this scope fails.
    explicit DescriptorsTaken(std::size_t left) {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        rlimit low = old_;
        // Keeps the loop short where the usual limit is very high; a limit already below 256
        // stays. Only the soft limit is lowered, so the destructor may raise it back without
        // privileges.
        low.rlim_cur = std::min<rlim_t>(old_.rlim_cur, 256);
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
        for (; left > 0 && !taken_.empty(); --left) {
            ::close(taken_.back());
            taken_.pop_back();
        }
    }
    ~DescriptorsTaken() {
        for (int fd : taken_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &old_);
    }

private:
    rlimit old_{};
    std::vector<int> taken_;
};

// A process that has used up its descriptors (an instance under a low limit, at its end) still
// hands the keys back it took; with nothing taken, the hand-back needs no room for the desktop's
// settings.
TEST_F(Takeover, TheKeysGoBackWhenNoDescriptorIsLeft) {
    {
        DescriptorsTaken few_left(4);
        EXPECT_FALSE(run(false)) << "nothing was taken";
    }
    EXPECT_TRUE(run(true, P | AP));
    EXPECT_EQ(get(kShell, "show-screenshot-ui"), "[]");
    {
        // The take happened before this scope with descriptors to spare; the hand-back has to
        // manage with none free. The checks follow after the scope, when files can be opened
        // again.
        DescriptorsTaken none_left(0);
        EXPECT_TRUE(run(false));
    }
    EXPECT_EQ(user_values(), std::vector<std::string>{}) << "every key is at the desktop's default again";
    EXPECT_FALSE(std::filesystem::exists(takeover_file()));
}

// A second take by the same profile replaces its chords and does not add to them: the mask goes
// from 1 to 2, so Print is given back in the same call that takes Shift+Print.
TEST_F(Takeover, HoldingOtherChordsTakesThoseAndGivesTheRestBack) {
    EXPECT_TRUE(run(true, P));
    EXPECT_EQ(get(kShell, "show-screenshot-ui"), "[]");
    EXPECT_EQ(get(kShell, "screenshot"), "['<Shift>Print']");
    EXPECT_TRUE(run(true, SP));  // the hotkeys changed: Shift+Print only
    EXPECT_EQ(get(kShell, "show-screenshot-ui"), "['Print']");
    EXPECT_FALSE(user_set(kShell, "show-screenshot-ui"));
    EXPECT_EQ(get(kShell, "screenshot"), "[]");
    EXPECT_EQ(get(kMedia, "area-screenshot"), "[]");
    EXPECT_TRUE(run(false));
    EXPECT_EQ(user_values(), std::vector<std::string>{});
}

TEST_F(Takeover, TheUsersOwnValuesComeBackAndAChangeMadeMeanwhileIsKept) {
    set(kShell, "show-screenshot-ui", "['Print', '<Super>p']");
    set(kMarco, "run-command-screenshot", "'<Shift>Print'");
    EXPECT_TRUE(run(true, P | SP | AP));
    // Only the binding on Print is cut out of the list; the user's other accelerator in the same
    // key keeps working while the key is taken.
    EXPECT_EQ(get(kShell, "show-screenshot-ui"), "['<Super>p']");
    EXPECT_EQ(get(kMarco, "run-command-screenshot"), "'disabled'");

    // While taken, the user gives the window screenshot another key, and puts Alt+Print back
    // in the window manager (a value of the user's, equal to the default).
    set(kShell, "screenshot-window", "['<Super>w']");
    set(kMarco, "run-command-window-screenshot", "'<Alt>Print'");
    log::Capture cap;
    EXPECT_TRUE(run(false));
    EXPECT_EQ(get(kShell, "show-screenshot-ui"), "['Print', '<Super>p']");
    EXPECT_EQ(get(kMarco, "run-command-screenshot"), "'<Shift>Print'");
    EXPECT_EQ(get(kShell, "screenshot-window"), "['<Super>w']");
    // Two of these are the originals put back, two are the changes made meanwhile. The last one
    // has the default's text but remains a user value, so the hand-back must not reset it.
    EXPECT_EQ(user_values(), (std::vector<std::string>{std::string(kShell) + " show-screenshot-ui",
                                                       std::string(kShell) + " screenshot-window",
                                                       std::string(kMarco) + " run-command-screenshot",
                                                       std::string(kMarco) + " run-command-window-screenshot"}));
    EXPECT_TRUE(cap.contains("the desktop's screenshot-window shortcut changed while PrintScreen was taken; kept as it is"));
}

// The originals are kept once for the user: whichever profile lets go first, the shortcuts stay
// taken while another holds them and come back whole when the last one lets go.
TEST_F(Takeover, TwoProfilesGiveTheOriginalsBackInEitherOrder) {
    struct Case {
        const char* first;
        PrintChords first_chords;
        const char* second;
        PrintChords second_chords;
        const char* screenshot_between;  // the Shift+Print list after the first let go
    };
    // In the first two rows both profiles hold the same chords, so Shift+Print stays taken in
    // between. In the third, only the first holder has Shift+Print; it returns as soon as that
    // holder lets go, while Print stays taken for the second.
    const Case cases[] = {
        {"work", P | SP | AP, "", P | SP | AP, "['<Super>s']"},
        {"", P | SP | AP, "work", P | SP | AP, "['<Super>s']"},
        {"work", SP, "", P, "['<Shift>Print', '<Super>s']"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("first ") + c.first);
        // SetUp runs once per test, not per row, so each row starts from the defaults by itself.
        for (const auto& k : kAllKeys) g_settings_reset(settings(k.schema), k.key);
        set(kShell, "screenshot", "['<Shift>Print', '<Super>s']");
        auto as = [](const char* profile) {
            return testing::ScopedEnv("QUILLMARK_PROFILE", *profile ? std::optional<std::string>(profile) : std::nullopt);
        };
        {
            auto env = as(c.first);
            EXPECT_TRUE(run(true, c.first_chords));
        }
        {
            auto env = as(c.second);
            // The result is left unchecked because it differs by row: with equal chords there is
            // nothing more to write, while the third row adds Print to a takeover of Shift+Print
            // and does write.
            run(true, c.second_chords);
        }
        {
            auto env = as(c.first);
            log::Capture cap;
            run(false);
            EXPECT_TRUE(cap.contains("PrintScreen left as is: another Quillmark profile holds it"));
        }
        EXPECT_EQ(get(kShell, "show-screenshot-ui"), "[]");
        EXPECT_EQ(get(kShell, "screenshot"), c.screenshot_between);
        {
            auto env = as(c.second);
            EXPECT_TRUE(run(false));
        }
        EXPECT_EQ(get(kShell, "screenshot"), "['<Shift>Print', '<Super>s']");
        EXPECT_EQ(user_values(), std::vector<std::string>{std::string(kShell) + " screenshot"});
        EXPECT_FALSE(std::filesystem::exists(takeover_file()));
    }
}

TEST_F(Takeover, WithoutTheDesktopsSchemasNothingIsWritten) {
    // GSettings aborts a process that opens a schema which is not installed, so getting through
    // this loop also shows that absence is handled before opening.
    const ShortcutSchema absent[] = {{"org.quillmark.test.absent", kShellKeys, ""}};
    for (bool take : {true, false, true}) {
        auto r = set_printscreen_takeover(take, P, {absent, false});
        ASSERT_TRUE(r.ok());
        EXPECT_FALSE(*r);
    }
    EXPECT_FALSE(std::filesystem::exists(takeover_file())) << "the file is not even created";
    EXPECT_TRUE(user_values().empty()) << "the real homes were not touched";
}

// The error must come before any change: neither the file nor a single shortcut may be touched,
// and the message names the file so that the user can find it.
TEST_F(Takeover, AFileThatIsNotASavedTakeoverIsAnErrorAndStaysAsItIs) {
    std::filesystem::create_directories(takeover_file().parent_path());
    testing::write_file(takeover_file(), "garbage");
    auto r = set_printscreen_takeover(true, P, {kShortcutSchemas, false});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().to_string().find(takeover_file().string()), std::string::npos) << r.error().to_string();
    EXPECT_EQ(testing::read_file(takeover_file()), "garbage");
    EXPECT_EQ(user_values(), std::vector<std::string>{});
}

// ---- A holder that crashes ---------------------------------------------------------------

// Run by the test below in a child process, never on its own: takes the key as the profile of
// QUILLMARK_PROFILE, says so, and waits to be killed; or hands back and ends.
TEST(TakeoverChild, DISABLED_Step) {
    const char* step = std::getenv("QM_TAKEOVER_STEP");
    ASSERT_TRUE(step);
    auto r = set_printscreen_takeover(std::string_view(step) == "take", P | AP, {kShortcutSchemas, false});
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    // endl flushes, which matters because the parent waits for this line while the child goes on
    // to block. The flag prints as 1 or 0, hence the "done 1" the parent expects.
    std::cout << "done " << *r << std::endl;
    // Blocks so that the process stays a living holder until SIGKILL ends it, with no chance to
    // let go by itself.
    if (std::string_view(step) == "take") std::cin.get();
}

// The keys of the test schemas that hold a value in the keyfile backend's file.
std::vector<std::string> keyfile_values(const std::filesystem::path& file) {
    std::vector<std::string> out;
    GKeyFile* kf = g_key_file_new();
    if (g_key_file_load_from_file(kf, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
        for (const auto& k : kAllKeys) {
            // The keyfile backend names its groups after the schema's path without the outer
            // slashes, so these must match the paths in kSchemas.
            std::string group = std::string(k.schema) == kShell   ? "org/gnome/shell/keybindings"
                                : std::string(k.schema) == kMedia ? "org/gnome/settings-daemon/plugins/media-keys"
                                                                  : "org/mate/marco/global-keybindings";
            gchar* v = g_key_file_get_value(kf, group.c_str(), k.key, nullptr);
            if (v) out.push_back(std::string(k.key) + "=" + v);
            g_free(v);
        }
    }
    g_key_file_free(kf);
    return out;
}

TEST(TakeoverCrash, ATakeoverLeftByAKilledHolderGoesBackAtTheNextStart) {
    ASSERT_FALSE(schema_dir().empty()) << "glib-compile-schemas failed";
    testing::TempDir dir;
    testing::ScopedEnv appdata{"APPDATA", (dir / "data").string()};
    testing::ScopedEnv backend{"GSETTINGS_BACKEND", "keyfile"};
    testing::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    const auto keyfile = dir / "config" / "glib-2.0" / "settings" / "keyfile";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::vector<std::string> step = {self, "--gtest_also_run_disabled_tests",
                                           "--gtest_filter=TakeoverChild.DISABLED_Step"};
    // Skips the test framework's own output until the child's report. An empty string means the
    // child ended without one, for example on a failed assertion, and makes the comparison fail.
    auto done_line = [](testing::Child& c) {
        for (auto line = c.read_line(); line; line = c.read_line())
            if (line->rfind("done ", 0) == 0) return *line;
        return std::string();
    };
    for (const char* crashed_profile : {"work", ""}) {
        SCOPED_TRACE(std::string("crashed profile '") + crashed_profile + "'");
        {
            testing::ScopedEnv profile("QUILLMARK_PROFILE", std::string(crashed_profile));
            testing::ScopedEnv what("QM_TAKEOVER_STEP", "take");
            testing::Child holder(step);
            ASSERT_EQ(done_line(holder), "done 1");
            // The names come without their schema: "screenshot" here is the media key on Print.
            // The shell's key of that name holds Shift+Print, which P | AP leaves alone.
            EXPECT_EQ(keyfile_values(keyfile),
                      (std::vector<std::string>{"show-screenshot-ui=[]", "screenshot-window=[]", "screenshot=[]",
                                                "window-screenshot=[]",
                                                "run-command-screenshot='disabled'",
                                                "run-command-window-screenshot='disabled'"}));
            holder.signal(SIGKILL);
            EXPECT_EQ(holder.wait(), -1);
        }
        // The next start, with the takeover switched off, as the default profile.
        testing::ScopedEnv profile("QUILLMARK_PROFILE", std::nullopt);
        // Any step other than "take" hands back. "done 1" below shows that the dead holder did not
        // count as living and the settings were written.
        testing::ScopedEnv what("QM_TAKEOVER_STEP", "hand-back");
        testing::Child next(step);
        EXPECT_EQ(done_line(next), "done 1");
        EXPECT_EQ(next.wait(), 0);
        EXPECT_EQ(keyfile_values(keyfile), std::vector<std::string>{}) << "every key is at its default again";
        EXPECT_FALSE(std::filesystem::exists(dir / "data" / "Quillmark" / "print-keys-taken.txt"));
    }
}

TEST(TakeoverAccelerators, ThePrintKeyWithItsModifiers) {
    // The four modifier bits add up to 15 at most, so 16 cannot be a real combination;
    // print_chord(16) gives an empty mask, and such an accelerator never matches a taken chord.
    // Names of the same modifier fall together: <Ctrl><Mod1> gives 2 | 4 = 6, as <Primary><Alt>
    // does.
    const std::pair<const char*, std::optional<std::uint8_t>> cases[] = {
        {"Print", 0},
        {"<Shift>Print", kPrintShift},
        {"<Primary><Alt>Print", kPrintCtrl | kPrintAlt},
        {"<Control><Shift>print", kPrintCtrl | kPrintShift},
        {"<Ctrl><Mod1>Print", kPrintCtrl | kPrintAlt},
        {"<Super>Print", kPrintSuper},
        {"<Hyper>Print", 16},
        {"<Super>p", std::nullopt},
        {"Sys_Req", std::nullopt},
        {"<Print>", std::nullopt},
        {"", std::nullopt},
        {"disabled", std::nullopt},
        {"PrintScreen", std::nullopt},
        {"<Alt>KP_Print", std::nullopt},
    };
    for (auto [accel, mods] : cases) EXPECT_EQ(print_modifiers(accel), mods) << accel;
}

}  // namespace
}  // namespace qm::system
