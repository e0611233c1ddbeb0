// Opening a file of a private folder to check and run it: only a regular file of this user
// opens, and nothing else put there under that name holds the open up.
#include "platform/private_dir/private_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/testing/testing.hpp"

namespace qm::private_dir {
namespace {

TEST(Executable, OpensOnlyARegularFileAndNeverWaitsOnOne) {
    qm::testing::TempDir dir;
    auto folder = Folder::open(dir / "update");
    ASSERT_TRUE(folder) << folder.error().to_string();
    const auto at = [&](const char* name) { return (folder->path() / name).string(); };
    qm::testing::write_file(at("setup.run"), "#!/bin/sh\n");
    ASSERT_EQ(::mkfifo(at("fifo.run").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(at("setup.run").c_str(), at("link.run").c_str()), 0);
    ASSERT_EQ(::mkdir(at("dir.run").c_str(), 0700), 0);
    const struct {
        const char* name;
        bool opens;
    } cases[] = {{"setup.run", true}, {"fifo.run", false}, {"link.run", false}, {"dir.run", false}};
    for (const auto& c : cases) {
        // A FIFO without a writer would block a plain open for ever: this returns at once.
        auto exe = Executable::open(*folder, c.name);
        EXPECT_EQ(bool(exe), c.opens) << c.name;
    }
    // The regular file reads through the descriptor it was opened with.
    auto exe = Executable::open(*folder, "setup.run");
    ASSERT_TRUE(exe);
    std::string content;
    ASSERT_TRUE(exe->read_all([&](std::span<const uint8_t> b) { content.append(b.begin(), b.end()); }));
    EXPECT_EQ(content, "#!/bin/sh\n");
    EXPECT_EQ(exe->size().value(), 10u);
}

}  // namespace
}  // namespace qm::private_dir
