// Per-user folders: the profile suffix, the data folder and the save folder with expansion of
// environment references.
#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "core/config/folders.hpp"
#include "core/testing/testing.hpp"

namespace qm::config {
namespace {

using testing::ScopedEnv;
namespace fs = std::filesystem;

// The limit of 32 counts the characters that are kept, not those read: 31 x's followed by "!!yz"
// give 31 x's and the "y", because the two "!" use up no place. The non-ASCII letter vanishes but
// the hyphen after it stays, so that case starts with two hyphens.
TEST(ProfileSuffix, TableOfCases) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, ""},
        {"", ""},
        {"!!! ", ""},
        {"Work 2", "-Work2"},
        {std::string(40, 'a'), std::string("-").append(32, 'a')},
        {"\u00e4-b_c", "--b_c"},
        {"a.b/c\\d", "-abcd"},
        {std::string(31, 'x').append("!!yz"), std::string("-").append(31, 'x').append("y")},
        {"ok\xff", ""},  // not valid UTF-8: the whole value is refused
    };
    for (const auto& [value, want] : cases) {
        ScopedEnv env("QUILLMARK_PROFILE", value);
        EXPECT_EQ(profile_suffix(), want) << value.value_or("<unset>");
    }
}

// An empty APPDATA counts as unset. An XDG_CONFIG_HOME that is empty or relative is passed over
// for HOME, and ".config" is added only on that branch.
TEST(DataDir, BaseFolderInOrderOfPreference) {
    struct Case {
        std::optional<std::string> appdata, xdg, home;
        std::string want;
    };
    const Case cases[] = {
        {"/roam", "/xdg", "/home/u", "/roam/Quillmark-P"},
        {"", "/xdg", "/home/u", "/xdg/Quillmark-P"},
        {std::nullopt, "/xdg", "/home/u", "/xdg/Quillmark-P"},
        {std::nullopt, "relative", "/home/u", "/home/u/.config/Quillmark-P"},
        {std::nullopt, "", "/home/u", "/home/u/.config/Quillmark-P"},
        {std::nullopt, std::nullopt, std::nullopt, "./Quillmark-P"},
    };
    ScopedEnv profile("QUILLMARK_PROFILE", "P");
    for (const auto& c : cases) {
        // All three variables are set or unset for every case, so a value from the environment the
        // tests run in cannot win over the one under test.
        ScopedEnv a("APPDATA", c.appdata), x("XDG_CONFIG_HOME", c.xdg), h("HOME", c.home);
        EXPECT_EQ(data_dir(), fs::path(c.want));
        EXPECT_EQ(config_path(), fs::path(c.want) / "config.toml");
    }
}

// A profile made up only of refused characters leaves no lone hyphen behind: the folder is
// "Quillmark", not "Quillmark-".
TEST(DataDir, NoSuffixWithoutProfile) {
    ScopedEnv p("QUILLMARK_PROFILE", "!!! "), a("APPDATA", "/roam");
    EXPECT_EQ(data_dir(), fs::path("/roam/Quillmark"));
}

// In "%%TEMP%" the first percent sign stays as text and the second one opens the reference, giving
// "%/tmp/t". In "%TEMP%%TEMP%" the second sign closes a reference and does not open another, so
// both names expand.
TEST(ExpandEnvRefs, TableOfCases) {
    // Set-but-empty and unset differ: the first turns "x%QM_EMPTY%y" into "xy", the second leaves
    // its reference in the text.
    ScopedEnv temp("TEMP", "/tmp/t"), empty("QM_EMPTY", ""), bad("QM_BAD", "x\xff"), unset("NO_SUCH_VAR", std::nullopt);
    const std::pair<std::string, std::string> cases[] = {
        {"%TEMP%/Shots", "/tmp/t/Shots"},
        {"%NO_SUCH_VAR%/Shots", "%NO_SUCH_VAR%/Shots"},
        {"50%", "50%"},
        {"a%%b", "a%%b"},
        {"%%TEMP%", "%/tmp/t"},
        {"x%QM_EMPTY%y", "xy"},
        {"%QM_BAD%", "%QM_BAD%"},
        {"%TEMP%%TEMP%", "/tmp/t/tmp/t"},
        {"%TEMP", "%TEMP"},
        {"%A=B%", "%A=B%"},
        {"", ""},
        {"plain", "plain"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(expand_env_refs(text), want) << text;
}

TEST(SaveRoot, TableOfCases) {
    struct Case {
        std::string folder;
        std::optional<std::string> userprofile, home;
        std::string want;
    };
    const Case cases[] = {
        {"", "/users/me", "/home/u", "/users/me/Pictures/Quillmark-Work2"},
        {"", "", "/home/u", "/home/u/Pictures/Quillmark-Work2"},
        {"", std::nullopt, std::nullopt, "./Pictures/Quillmark-Work2"},
        {" \t", std::nullopt, "/home/u", "/home/u/Pictures/Quillmark-Work2"},
        // A folder of the user's own gets no suffix and nothing appended.
        {"  %USERPROFILE%/Shots  ", "/users/me", "/home/u", "/users/me/Shots"},
        {"/srv/shots/", std::nullopt, "/home/u", "/srv/shots/"},
        // Relative results fall back to the default folder instead of the working folder.
        {"%NO_SUCH_VAR%/Shots", std::nullopt, "/home/u", "/home/u/Pictures/Quillmark-Work2"},
        {"Shots", std::nullopt, "/home/u", "/home/u/Pictures/Quillmark-Work2"},
    };
    ScopedEnv profile("QUILLMARK_PROFILE", "Work 2"), unset("NO_SUCH_VAR", std::nullopt);
    for (const auto& c : cases) {
        ScopedEnv u("USERPROFILE", c.userprofile), h("HOME", c.home);
        Config config;
        config.history.folder = c.folder;
        // Paths compare element by element, so "/srv/shots/" and "/srv/shots" are not equal: the
        // trailing slash of the setting has to survive.
        EXPECT_EQ(save_root(config), fs::path(c.want)) << c.folder;
    }
}

TEST(SaveRoot, RelativeFolderIsLoggedWithTheReason) {
    ScopedEnv profile("QUILLMARK_PROFILE", std::nullopt), u("USERPROFILE", "/users/me"),
        unset("NO_SUCH_VAR", std::nullopt);
    log::Capture capture;
    Config config;
    // The unset name stays in the text, which then begins with "%" and not with a root and so
    // counts as relative. That is why the message shows the same text as setting and as result.
    config.history.folder = "%NO_SUCH_VAR%/Shots";
    EXPECT_EQ(save_root(config), fs::path("/users/me/Pictures/Quillmark"));
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_EQ(lines[0].target, "quillmark_core::config");
    EXPECT_EQ(lines[0].message,
              "history folder %NO_SUCH_VAR%/Shots expands to the relative path %NO_SUCH_VAR%/Shots; "
              "saving to /users/me/Pictures/Quillmark instead");
}

// The folder is asked for at every redraw of the History settings page: the warning comes once
// for each reading of a relative setting, again only when the setting changes.
TEST(SaveRoot, TheRelativeFolderWarningComesOncePerSetting) {
    ScopedEnv profile("QUILLMARK_PROFILE", std::nullopt), u("USERPROFILE", "/users/me");
    log::Capture capture;
    Config config;
    const auto ask = [&](const char* folder, int times) {
        config.history.folder = folder;
        for (int i = 0; i < times; ++i) save_root(config);
    };
    ask("Shots", 5);
    // An empty setting between two runs of "Shots" does not make the warning due again: the eight
    // requests for "Shots" give one line.
    ask("", 2);  // the defaults, asked for by other callers meanwhile
    ask("Shots", 3);
    ask("Other", 3);
    // An absolute folder does make it due again: it stands between the two runs of "Other", so
    // each of them logs a line.
    ask("/srv/shots", 2);
    ask("Other", 3);
    std::vector<std::string> folders;
    // The message starts with "history folder ", which is 15 characters, and the setting runs up
    // to the next space; this holds only for settings without spaces.
    for (const auto& l : capture.lines()) folders.push_back(l.message.substr(15, l.message.find(' ', 15) - 15));
    EXPECT_EQ(folders, (std::vector<std::string>{"Shots", "Other", "Other"}));
}

}  // namespace
}  // namespace qm::config
