// The shell helpers against a private session bus with a stand-in file manager and settings
// portal, and an xdg-open stand-in on PATH that records the arguments it was started with.
#include <gtest/gtest.h>

#include <dbus/dbus.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/base/log.hpp"
#include "core/testing/testing.hpp"
#include "platform/process/process.hpp"
#include "platform/testing/fake_opener.hpp"
#include "platform/testing/session_bus.hpp"
#include "platform/shell/shell.hpp"

namespace qm::system {
namespace {

using qm::testing::FakeOpener;
using qm::testing::ScopedEnv;
using qm::testing::TempDir;

// A session bus of the test's own, with a service that owns the file manager's and the
// portal's names and answers as the test says.
class Bus {
public:
    Bus() = default;
    // This and `accent` are read by `answer` without the mutex, so a test sets them before it
    // calls `serve`.
    bool show_items_fails = false;
    // While this is empty, ReadOne is answered as an unknown method, like a portal that lacks it.
    std::optional<std::array<double, 3>> accent;

    // The handler keeps `this`, so the object must stay where it is while the service runs.
    void serve() {
        bus_.serve({"org.freedesktop.FileManager1", "org.freedesktop.portal.Desktop"},
                   [this](DBusMessage* m) { return answer(m); });
    }
    // Returns a copy made under the lock, so the test can compare it while the service may still
    // be adding to the list.
    std::vector<std::string> shown() {
        std::lock_guard l(mu_);
        return shown_;
    }
    bool ok() const { return bus_.ok(); }

private:
    DBusMessage* answer(DBusMessage* m) {
        DBusMessage* reply = nullptr;
        if (dbus_message_is_method_call(m, "org.freedesktop.FileManager1", "ShowItems")) {
            DBusMessageIter it, arr;
            dbus_message_iter_init(m, &it);
            // Steps into the first argument, the array of URIs. The second one, the startup id, is
            // not looked at.
            dbus_message_iter_recurse(&it, &arr);
            while (dbus_message_iter_get_arg_type(&arr) == DBUS_TYPE_STRING) {
                const char* s;
                dbus_message_iter_get_basic(&arr, &s);
                std::lock_guard l(mu_);
                // `s` points into the message, and the list keeps its own copy of the text.
                shown_.push_back(s);
                dbus_message_iter_next(&arr);
            }
            // The name and text of this error come back in the log line that the fallback test
            // looks for.
            reply = show_items_fails ? dbus_message_new_error(m, "org.example.Failed", "cannot show")
                                     : dbus_message_new_method_return(m);
        } else if (dbus_message_is_method_call(m, "org.freedesktop.portal.Settings", "ReadOne") && accent) {
            reply = dbus_message_new_method_return(m);
            DBusMessageIter it, var, st;
            dbus_message_iter_init_append(reply, &it);
            // The colour is wrapped in one variant, as ReadOne returns it; the double wrapping of
            // the older Read is not exercised here. The containers are closed in reverse order,
            // the struct before the variant.
            dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "(ddd)", &var);
            // A struct takes no signature of its own: libdbus works it out from what is appended.
            dbus_message_iter_open_container(&var, DBUS_TYPE_STRUCT, nullptr, &st);
            for (double d : *accent) dbus_message_iter_append_basic(&st, DBUS_TYPE_DOUBLE, &d);
            dbus_message_iter_close_container(&var, &st);
            dbus_message_iter_close_container(&it, &var);
        } else {
            // With no accent set, ReadOne ends here, and so does the Read that `read_setting` then
            // tries because of this very error name.
            reply = dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_METHOD, "no such method");
        }
        return reply;
    }

    std::mutex mu_;
    qm::testing::PrivateSessionBus bus_;  // last: its service stops before the rest goes
    std::vector<std::string> shown_;
};

TEST(ShellOpen, WebAddressesAndPlainFilesAreOpenedAsOneArgument) {
    FakeOpener opener;
    // The name holds a space, a semicolon, quotes and a command substitution, so a shell anywhere
    // on the way would split it or run part of it.
    const auto file = opener.dir() / "a;b $(touch x) 'q'.png";
    qm::testing::write_file(file, "x");
    struct Case {
        std::string text;
        std::string received;
    };
    const Case cases[] = {
        {"https://example.com/path?q=1&r=2", "https://example.com/path?q=1&r=2"},
        {"HTTP://Example.com/;ls", "HTTP://Example.com/;ls"},
        {file.string(), file.string()},
        {opener.dir().path().string(), opener.dir().path().string()},  // folders open too
    };
    for (const auto& c : cases) {
        // Clears the record of the case before, so that `wait_log` cannot return an old line for
        // this one.
        std::filesystem::remove(opener.dir() / "opened");
        auto r = shell_open(c.text);
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().to_string();
        // The whole record is compared, so the item must arrive unchanged: the address keeps its
        // capital letters and its ";ls".
        EXPECT_EQ(opener.wait_log(), c.received + "\n") << c.text;
    }
    EXPECT_FALSE(std::filesystem::exists(opener.dir() / "x")) << "nothing in the name was run";
}

TEST(ShellOpen, RelativePathsBecomeAbsolute) {
    FakeOpener opener;
    TempDir work;
    // The file must really exist, or `shell_open` would refuse the text before any opener is
    // started.
    qm::testing::write_file(work / "-rf", "x");
    const auto old = std::filesystem::current_path();
    // `shell_open` resolves a relative path against the current folder, which belongs to the whole
    // process, so it is changed only around the call.
    std::filesystem::current_path(work.path());
    auto r = shell_open("-rf");
    // Restored before the first assertion: a failing ASSERT leaves the test at once, and later
    // tests would otherwise run in a folder that is being removed.
    std::filesystem::current_path(old);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(opener.wait_log(), (work / "-rf").string() + "\n") << "never passed as an option";
}

TEST(ShellOpen, EverythingElseIsRefusedWithoutStartingAnything) {
    FakeOpener opener;
    const auto script = opener.dir() / "tool.sh";
    qm::testing::write_file(script, "#!/bin/sh\n");
    // Gives the owner's execute bit, which is enough for the refusal. `app.desktop` below covers
    // the other rule, the one on the name's ending.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    qm::testing::write_file(opener.dir() / "app.desktop", "[Desktop Entry]\nExec=x\n");
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"file:///etc/passwd", "cannot open file:///etc/passwd: No such file or directory (os error 2)"},
        {"mailto:x@example.com", "cannot open mailto:x@example.com: No such file or directory (os error 2)"},
        {"https://", "cannot open https://: No such file or directory (os error 2)"},
        {"https://example.com/a b", "cannot open https://example.com/a b: No such file or directory (os error 2)"},
        {"", "cannot open : empty path"},
        {"/definitely/missing.png", "cannot open /definitely/missing.png: No such file or directory (os error 2)"},
        {"/dev/null", "cannot open /dev/null: neither a file nor a folder"},
        {script.string(), "cannot open " + script.string() + ": programs and launchers are not opened"},
        {(opener.dir() / "app.desktop").string(),
         "cannot open " + (opener.dir() / "app.desktop").string() + ": programs and launchers are not opened"},
    };
    for (const auto& c : cases) {
        auto r = shell_open(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        // The message repeats the text as it was given, not its absolute form.
        EXPECT_EQ(r.error().to_string(), c.error);
    }
    // There is nothing to wait for when no opener should run, so the pause gives one started by
    // mistake time to leave its record.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(opener.ran());
}

// An opener that fails fails the call, with the text as the caller gave it: a page, a file and a
// folder alike. One still running when the wait ends has handed the item to its program.
TEST(ShellOpen, AnOpenerThatFailsIsAFailureAndOneStillRunningIsNot) {
    FakeOpener opener(FakeOpener::kFails);
    const auto file = opener.dir() / "shot.png";
    qm::testing::write_file(file, "x");
    for (const std::string& text : {std::string("https://example.com/help"), file.string(), opener.dir().path().string()}) {
        auto r = shell_open(text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error().to_string(), "xdg-open failed for " + text + " (code 3)");
    }

    FakeOpener slow(FakeOpener::kStaysOpen);
    set_open_wait(std::chrono::milliseconds(50));
    EXPECT_TRUE(shell_open("https://example.com/help").ok());
    // The call may return before the opener has written its record, so the log is waited for
    // instead of being read once.
    EXPECT_EQ(slow.wait_log(), "https://example.com/help\n");
}

// A desktop without the opener is named as such: its "No such file or directory" would read as
// a missing item, and the item is there.
TEST(ShellOpen, AMissingOpenerIsNamed) {
    TempDir empty;
    // PATH holds just an empty folder, so the search for xdg-open finds nothing.
    ScopedEnv path("PATH", empty.path().string());
    auto r = shell_open("https://example.com/help");
    ASSERT_FALSE(r.ok());
    // The text in brackets comes from `run_opener`, which swaps the "not found" error for it;
    // `opened` adds the part before.
    EXPECT_EQ(r.error().to_string(), "xdg-open failed for https://example.com/help (xdg-open is not installed)");
}

TEST(ShellReveal, MissingPathIsAnErrorWithItsAbsoluteForm) {
    FakeOpener opener;
    auto r = reveal_in_explorer("no-such-file.png");
    ASSERT_FALSE(r.ok());
    // The relative name appears in its absolute form, which shows the user where it was looked
    // for. The check comes before the reveal thread and the opener, so neither is started.
    EXPECT_EQ(r.error().to_string(), "path does not exist: " + (std::filesystem::current_path() / "no-such-file.png").string());
    EXPECT_FALSE(opener.ran());
}

TEST(ShellReveal, TheFileManagerShowsTheItem) {
    Bus bus;
    ASSERT_TRUE(bus.ok());
    // The service must own the file manager's name before the reveal asks for it, or the call
    // would fail and take the fallback.
    bus.serve();
    FakeOpener opener;
    const auto file = opener.dir() / "shot 1.png";
    qm::testing::write_file(file, "x");
    ASSERT_TRUE(reveal_in_explorer(file).ok());
    // The path is sent as a file URI, with the space in "shot 1.png" written as %20.
    EXPECT_EQ(bus.shown(), (std::vector<std::string>{"file://" + opener.dir().path().string() + "/shot%201.png"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(opener.ran()) << "no fallback after success";
}

TEST(ShellReveal, AFailingFileManagerFallsBackToTheFolder) {
    Bus bus;
    ASSERT_TRUE(bus.ok());
    bus.show_items_fails = true;
    bus.serve();
    FakeOpener opener;
    const auto file = opener.dir() / "shot.png";
    qm::testing::write_file(file, "x");
    // Must exist before the reveal, since the warning is logged during that call.
    log::Capture logs;
    ASSERT_TRUE(reveal_in_explorer(file).ok());
    // The opener gets the folder that holds the file, not the file. This happens only on an error
    // answer: a file manager that does not answer in time counts as success and opens nothing.
    EXPECT_EQ(opener.wait_log(), opener.dir().path().string() + "\n");
    EXPECT_TRUE(logs.contains("ShowItems failed (org.example.Failed: cannot show); opening the folder instead"));
}

TEST(ShellReveal, AFolderThatCannotBeOpenedEitherIsAFailure) {
    // No socket exists at this address, so ShowItems fails on connecting and the reveal goes
    // straight to its fallback.
    ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    FakeOpener opener(FakeOpener::kFails);
    const auto file = opener.dir() / "shot.png";
    qm::testing::write_file(file, "x");
    auto r = reveal_in_explorer(file);
    ASSERT_FALSE(r.ok());
    // The error names the folder, because that was the last thing tried. The ShowItems failure is
    // logged but not returned.
    EXPECT_EQ(r.error().to_string(), "xdg-open failed for " + opener.dir().path().string() + " (code 3)");
}

// The same missing bus as above, but with an opener that works: the fallback's success makes the
// whole reveal a success.
TEST(ShellReveal, NoBusFallsBackToTheFolder) {
    ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    FakeOpener opener;
    const auto file = opener.dir() / "shot.png";
    qm::testing::write_file(file, "x");
    ASSERT_TRUE(reveal_in_explorer(file).ok());
    EXPECT_EQ(opener.wait_log(), opener.dir().path().string() + "\n");
}

TEST(ShellAccent, PortalColourOrNothing) {
    {
        Bus bus;
        ASSERT_TRUE(bus.ok());
        bus.accent = std::array<double, 3>{1.0, 0.5, 0.0};
        bus.serve();
        // 1.0 gives 255, 0.5 gives 127.5 and is rounded up to 128, and 0.0 gives 0. The last 255
        // is the fixed alpha.
        EXPECT_EQ(accent_color(), (std::array<uint8_t, 4>{255, 128, 0, 255}));
    }
    {
        Bus bus;
        bus.accent = std::array<double, 3>{-1.0, -1.0, -1.0};  // the portal's "unset"
        bus.serve();
        // -1 is outside 0 to 1, so the first component already ends the read, and no clamped
        // colour comes back.
        EXPECT_EQ(accent_color(), std::nullopt);
    }
    // Without a bus there is no connection to ask over, and that too is nothing rather than an
    // error.
    ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    EXPECT_EQ(accent_color(), std::nullopt);
}

TEST(ShellFolders, DesktopFromUserDirs) {
    struct Case {
        std::string text;
        std::optional<std::filesystem::path> want;
    };
    // In order: a comment line is skipped and $HOME replaced; blanks around the entry are dropped
    // and an absolute path is kept; a backslash keeps the quote after it; a value without quotes
    // is refused; another folder's key is not taken for the Desktop.
    const Case cases[] = {
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "/home/u/Schreibtisch"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n  XDG_DESKTOP_DIR=\"/data/desk\"  \n", "/data/desk"},
        {"XDG_DESKTOP_DIR=\"$HOME/My\\\"Desk\"\n", "/home/u/My\"Desk"},
        {"XDG_DESKTOP_DIR=relative\n", std::nullopt},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_from_user_dirs(c.text, "/home/u"), c.want) << c.text;

    TempDir cfg;
    // This folder need not exist: `known_folder` builds the path from the variable and does not
    // check the disk.
    ScopedEnv home("HOME", "/home/u");
    ScopedEnv xdg("XDG_CONFIG_HOME", cfg.path().string());
    EXPECT_EQ(known_folder(), std::filesystem::path("/home/u/Desktop")) << "no user-dirs file";
    qm::testing::write_file(cfg / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n");
    // The file is read afresh on each call, so the new entry replaces the fallback at once.
    EXPECT_EQ(known_folder(), std::filesystem::path("/home/u/Escritorio"));
    // HOME is checked before the file is opened, so the result is nothing although the file names
    // a Desktop folder.
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(known_folder(), std::nullopt);
}

TEST(ShellWebAddress, Table) {
    const std::pair<const char*, bool> cases[] = {
        {"http://a", true},   {"HTTPS://A.example/x", true}, {"http://", false},    {"https:/x", false},
        {"ftp://a", false},   {"http://a b", false},         {"http://a\tb", false}, {"javascript:alert(1)", false},
        {" http://a", false}, {"http://a\x7f", false},
    };
    for (auto [text, want] : cases) EXPECT_EQ(is_web_address(text), want) << text;
}

// Resident pages of this process, from /proc/self/statm.
std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    // The first two numbers are the total and the resident size, both counted in pages, hence the
    // multiplication by the page size. If the file cannot be read, the result is 0.
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Freed heap pages between blocks still in use stay with the process until they are trimmed.
TEST(ShellMemory, TrimHandsFreedPagesBack) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own pages";
#endif
    constexpr std::size_t kBlock = 4096, kCount = 16384;  // 64 MiB in blocks below the mmap threshold
    // Called through a volatile pointer, so the compiler cannot drop the blocks as unused.
    static void* (*volatile const fill)(void*, int, std::size_t) = std::memset;
    std::vector<char*> blocks;
    // Reserved up front, so that the list does not allocate and free buffers of its own among the
    // blocks.
    blocks.reserve(kCount);
    for (std::size_t i = 0; i < kCount; ++i) {
        blocks.push_back(static_cast<char*>(std::malloc(kBlock)));
        // Writing makes the pages resident. Memory that was allocated but never touched would not
        // show in the figures below.
        fill(blocks.back(), 1, kBlock);
    }
    // Every 16th block stays in use, so the freed runs between them cannot fall back to the top
    // of the heap and return to the system by themselves.
    for (std::size_t i = 0; i < kCount; ++i)
        if (i % 16 != 15) std::free(blocks[i]);
    // Measured after the frees, so the difference is the trim's doing. 15 of every 16 blocks are
    // free by now, about 60 of the 64 MiB.
    const std::size_t before = resident_bytes();
    trim_working_set();
    const std::size_t after = resident_bytes();
    // Frees the blocks kept so far, at indexes 15, 31, 47 and so on. This has to wait until after
    // the second measurement, or their release would count as part of the trim.
    for (std::size_t i = 15; i < kCount; i += 16) std::free(blocks[i]);
    // At least 32 MiB of the roughly 60 freed must be gone, which leaves room for pages shared
    // with a kept block and for other activity. The margin is added to `after` instead of
    // subtracting the two, because an unsigned difference would wrap to a huge number if memory
    // had grown.
    EXPECT_GT(before, after + 32 * 1024 * 1024) << "before " << before << ", after " << after;
}

}  // namespace
}  // namespace qm::system
