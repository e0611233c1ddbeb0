// The autostart entry on a temporary home folder: on, off and status, per profile, and Exec
// lines that keep awkward paths whole.
#include <gtest/gtest.h>

#include "core/testing/testing.hpp"
#include "platform/autostart/autostart.hpp"

namespace qm::system {
namespace {

class Autostart : public ::testing::Test {
protected:
    // Declared first, because members are initialised in order and home_env reads its path. With
    // no value for XDG_CONFIG_HOME and QUILLMARK_PROFILE, the entry is expected under
    // .config/autostart in this folder, without a suffix.
    testing::TempDir home;
    testing::ScopedEnv home_env{"HOME", home.path().string()};
    testing::ScopedEnv xdg{"XDG_CONFIG_HOME", std::nullopt};
    testing::ScopedEnv profile{"QUILLMARK_PROFILE", std::nullopt};

    // Cuts the raw Exec value out of an entry, with its escapes still in place.
    std::string exec_of(const std::filesystem::path& entry) {
        const std::string text = testing::read_file(entry);
        // The line feed in front ties the match to the start of a line, so a key such as TryExec
        // is not taken. The 6 below is the length of this search text, and the search for the end
        // starts at `at` + 1 to step over that same line feed.
        const auto at = text.find("\nExec=");
        EXPECT_NE(at, std::string::npos) << text;
        const auto end = text.find('\n', at + 1);
        return text.substr(at + 6, end - at - 6);
    }
};

TEST_F(Autostart, OnOffStatusRoundTrip) {
    const auto entry = home / ".config/autostart/QuillMark.desktop";
    EXPECT_EQ(autostart_entry_path(), entry);
    EXPECT_FALSE(autostart_enabled());
    ASSERT_TRUE(set_autostart(true, "/opt/quillmark/bin/quillmark").ok());
    EXPECT_TRUE(autostart_enabled());
    const std::string text = testing::read_file(entry);
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << text;
    EXPECT_EQ(exec_of(entry), "/opt/quillmark/bin/quillmark --tray");
    // Switching on again rewrites the entry for the program's current place.
    ASSERT_TRUE(set_autostart(true, "/usr/bin/quillmark").ok());
    EXPECT_EQ(exec_of(entry), "/usr/bin/quillmark --tray");
    // Switching off does not use the program's path, so an empty one will do.
    ASSERT_TRUE(set_autostart(false, {}).ok());
    EXPECT_FALSE(autostart_enabled());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_TRUE(set_autostart(false, {}).ok()) << "switching off twice succeeds";
}

TEST_F(Autostart, EachProfileHasItsOwnEntry) {
    ASSERT_TRUE(set_autostart(true, "/usr/bin/quillmark").ok());
    // Takes over from the fixture's value for the rest of the test. The entry's path is worked out
    // again on every call, so the same functions now deal with QuillMark-work.desktop and leave
    // the first entry alone.
    testing::ScopedEnv work("QUILLMARK_PROFILE", "work");
    EXPECT_FALSE(autostart_enabled());
    ASSERT_TRUE(set_autostart(true, "/usr/bin/quillmark").ok());
    EXPECT_TRUE(std::filesystem::exists(home / ".config/autostart/QuillMark-work.desktop"));
    ASSERT_TRUE(set_autostart(false, {}).ok());
    EXPECT_TRUE(std::filesystem::exists(home / ".config/autostart/QuillMark.desktop"));
}

TEST_F(Autostart, XdgConfigHomeWhenAbsoluteAndHiddenEntriesCountAsOff) {
    {
        testing::ScopedEnv rel("XDG_CONFIG_HOME", "relative/config");
        EXPECT_EQ(autostart_entry_path(), home / ".config/autostart/QuillMark.desktop");
    }
    testing::ScopedEnv abs("XDG_CONFIG_HOME", (home / "cfg").string());
    const auto entry = home / "cfg/autostart/QuillMark.desktop";
    EXPECT_EQ(autostart_entry_path(), entry);
    testing::write_file(entry, "[Desktop Entry]\nExec=/somewhere/else\n");
    EXPECT_TRUE(autostart_enabled()) << "an entry for another path still counts";
    testing::write_file(entry, "[Desktop Entry]\nExec=x\nHidden=true\n");
    EXPECT_FALSE(autostart_enabled());
}

TEST_F(Autostart, AwkwardPathsParseBackIntact) {
    // The paths take in blanks, quotes, characters a shell would expand, percent signs,
    // backslashes, the other reserved characters, control characters that have an escape, and
    // bytes above 0x7F. In the file, 100% is stored as 100%% and a single backslash as four.
    const std::vector<std::string> paths = {
        "/tmp/with space/quillmark",
        "/tmp/\"quoted\"/quill'mark",
        "/tmp/$HOME/`id`/$(id)/quillmark",
        "/tmp/100%/%f %u/quillmark",
        "/tmp/back\\slash\\/quillmark",
        "/tmp/;|&<>~*?#()/quillmark",
        "/tmp/tab\there/new\nline/quillmark",
        "/tmp/caf\xc3\xa9/quillmark",
    };
    for (const auto& p : paths) {
        ASSERT_TRUE(set_autostart(true, p).ok()) << p;
        const std::string exec = exec_of(autostart_entry_path());
        EXPECT_EQ(exec.find('\n'), std::string::npos) << "one line: " << exec;
        // Reads the value back as a launcher would: the path has to return as one argument, with
        // --tray after it.
        auto args = parse_exec_line(exec);
        ASSERT_TRUE(args.ok()) << exec << ": " << args.error().to_string();
        EXPECT_EQ(*args, (std::vector<std::string>{p, "--tray"})) << exec;
    }
}

TEST(ExecLine, QuotingAndRefusals) {
    EXPECT_EQ(*exec_line({"/usr/bin/quillmark", "--tray"}), "/usr/bin/quillmark --tray");
    EXPECT_EQ(*exec_line({"/a b/c", "--tray"}), "\"/a b/c\" --tray");
    EXPECT_EQ(*exec_line({"/a$b"}), "\"/a\\\\$b\"");  // \$ inside quotes, then the string escape
    // The sign is doubled, but it does not by itself call for quotes.
    EXPECT_EQ(*exec_line({"/a%b"}), "/a%%b");
    // The byte 0x01 is a control character without a string escape, so the whole command is
    // refused.
    EXPECT_FALSE(exec_line({"/a\x01"}).ok());
    EXPECT_FALSE(parse_exec_line("\"/unterminated").ok());
    EXPECT_FALSE(parse_exec_line("/usr/bin/quillmark %f").ok());
    // \s is a blank after the string escapes, so it separates arguments like one.
    EXPECT_EQ(*parse_exec_line("a\\sb  \"c d\""), (std::vector<std::string>{"a", "b", "c d"}));
}

}  // namespace
}  // namespace qm::system
