// The key store: typed values, case-blind names, the file layout, bad files, file modes and
// concurrent writers.
#include "platform/keystore/keystore.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/testing/testing.hpp"

namespace qm::keystore {
namespace {

using qm::testing::read_file;
using qm::testing::ScopedEnv;
using qm::testing::TempDir;
using qm::testing::write_file;

// Checks the store through its public calls and through the exact bytes it leaves on disk, each
// test in a temporary folder of its own. The first tests cover round trips, refused files and file
// modes; a later one has threads race on one store, and the last goes through the registry-style
// calls with the data folder steered by environment variables. Expected texts and modes are
// spelled out, so a change to the file format or its access shows up here.
TEST(KeyStore, TypedValuesAndLayout) {
    TempDir dir;
    KeyStore ks(dir / "keystore.txt");
    // The star unwraps the result, so this tests the optional inside: a file that does not exist
    // yet reads as "no value", not as an error.
    EXPECT_FALSE(*ks.get("Software\\QuillMark", "Prev"));
    ASSERT_TRUE(ks.set("Software\\QuillMark", "PrevPrintScreenSnipping", 1u).ok());
    // One text with a quote, a backslash, a line break and a control byte, so each takes a
    // different escape in the file.
    ASSERT_TRUE(ks.set("Software\\QuillMark", "Label", std::string("a \"b\"\\c\nd\x01")).ok());
    // Other letter case, same value: it must overwrite the first entry with the largest 32-bit
    // number, not add a second one. The layout below keeps the first spelling.
    ASSERT_TRUE(ks.set("SOFTWARE\\quillmark", "prevprintscreensnipping", 4294967295u).ok());
    EXPECT_EQ(read_file(ks.path()),
              "# Quillmark's saved values. Written by the program; edit only while it does not run.\n"
              "\n"
              "[\"Software\\\\QuillMark\"]\n"
              "\"PrevPrintScreenSnipping\" = dword:4294967295\n"
              "\"Label\" = sz:\"a \\\"b\\\"\\\\c\\nd\\x01\"\n");
    EXPECT_EQ(*ks.get("software\\QUILLMARK", "label"), Value(std::string("a \"b\"\\c\nd\x01")));
    EXPECT_EQ(*ks.get("Software\\QuillMark", "PrevPrintScreenSnipping"), Value(4294967295u));
    ASSERT_TRUE(ks.remove("Software\\QuillMark", "Label").ok());
    ASSERT_TRUE(ks.remove("Software\\QuillMark", "Label").ok()) << "removing a missing value succeeds";
    // Must not leave an empty section behind either; the change returns before it adds one.
    ASSERT_TRUE(ks.remove("No\\Such", "Key").ok());
    EXPECT_FALSE(*ks.get("Software\\QuillMark", "Label"));
}

TEST(KeyStore, DamagedFileIsAnErrorAndNeverOverwritten) {
    TempDir dir;
    KeyStore ks(dir / "keystore.txt");
    // In order: an entry before any section, a number of eleven digits, an unknown type, a quote
    // left open, and a subkey without quotes.
    for (const char* text : {"\"orphan\" = dword:1\n", "[\"S\"]\n\"a\" = dword:99999999999\n",
                             "[\"S\"]\n\"a\" = qword:1\n", "[\"S\"]\n\"a\" = sz:\"open\n", "[S]\n"}) {
        write_file(ks.path(), text);
        EXPECT_FALSE(ks.get("S", "a").ok()) << text;
        // Sets a different name from the damaged one, as the whole file has to parse before a
        // change is made.
        EXPECT_FALSE(ks.set("S", "b", 1u).ok()) << text;
        EXPECT_EQ(read_file(ks.path()), text);
    }
}

// The store and its lock are the user's alone, also when an earlier version left the store
// readable by everyone.
TEST(KeyStore, FilesAreTheOwnersAlone) {
    TempDir dir;
    KeyStore ks(dir / "keystore.txt");
    const auto mode = [](const std::filesystem::path& p) {
        // The mask leaves just the read, write and execute bits for owner, group and others.
        return std::filesystem::status(p).permissions() & std::filesystem::perms::all;
    };
    ASSERT_TRUE(ks.set("S", "a", 1u).ok());
    EXPECT_EQ(mode(ks.path()), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(mode(dir / "keystore.txt.lock"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::permissions(ks.path(), std::filesystem::perms(0644));
    // Removes a value that exists, because only then is the file rewritten and its mode set anew;
    // removing a missing one would leave 0644 in place.
    ASSERT_TRUE(ks.remove("S", "a").ok());
    EXPECT_EQ(mode(ks.path()), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(KeyStore, ConcurrentWritersKeepEveryValue) {
    TempDir dir;
    KeyStore ks(dir / "keystore.txt");
    std::vector<std::thread> threads;
    // Threads stand in for processes here: each call opens the lock file anew, and flock treats
    // separate opens as rivals even within one process.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Each thread writes its own ten names: thread 3 at i = 7 saves v37 with the value 7,
            // which is 37 % 10 in the check below.
            for (int i = 0; i < 10; ++i) ASSERT_TRUE(ks.set("S", "v" + std::to_string(t * 10 + i), unsigned(i)).ok());
        });
    for (auto& th : threads) th.join();
    for (int n = 0; n < 80; ++n) EXPECT_EQ(*ks.get("S", "v" + std::to_string(n)), Value(unsigned(n % 10))) << n;
}

TEST(RegistryCalls, UserStoreInTheDataFolder) {
    TempDir dir;
    ScopedEnv appdata("APPDATA", dir.path().string());
    ScopedEnv profile("QUILLMARK_PROFILE", "work");
    ASSERT_TRUE(util::reg_write_dword("Software\\QuillMark", "PrevPrintScreenSnipping-work", 0).ok());
    EXPECT_TRUE(std::filesystem::exists(dir / "Quillmark-work" / "keystore.txt"));
    // Compares with 0u rather than testing for presence, so a stored zero is told apart from a
    // missing value.
    EXPECT_EQ(util::reg_read_dword(util::RegRoot::CurrentUser, "Software\\QuillMark", "PrevPrintScreenSnipping-work"), 0u);
    EXPECT_FALSE(util::reg_read_string(util::RegRoot::CurrentUser, "Software\\QuillMark", "PrevPrintScreenSnipping-work"))
        << "a number does not read as a text";
    // The value exists for the current user, so finding none shows that the root is respected.
    EXPECT_FALSE(util::reg_read_dword(util::RegRoot::LocalMachine, "Software\\QuillMark", "PrevPrintScreenSnipping-work"));
    ASSERT_TRUE(util::reg_delete_value("Software\\QuillMark", "PrevPrintScreenSnipping-work").ok());
    ASSERT_TRUE(util::reg_delete_value("Software\\QuillMark", "PrevPrintScreenSnipping-work").ok());
    EXPECT_FALSE(util::reg_read_dword(util::RegRoot::CurrentUser, "Software\\QuillMark", "PrevPrintScreenSnipping-work"));

    write_file(dir / "Quillmark-work" / "keystore.txt", "garbage\n");
    auto w = util::reg_write_dword("Software\\QuillMark", "X", 1);
    ASSERT_FALSE(w.ok());
    // The outermost text names the call, subkey and value; the parse error that caused it lies
    // beneath.
    EXPECT_EQ(w.error().outermost(), "registry write Software\\QuillMark\\X");
}

}  // namespace
}  // namespace qm::keystore
