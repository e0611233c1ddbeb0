// Programs this process starts while it ignores the file size signal: they get the signal's
// usual meaning back, as if this process had never ignored it.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "core/testing/testing.hpp"
#include "platform/process/process.hpp"

namespace qm::process {
namespace {

TEST(Spawn, AStartedProgramIsEndedByTheFileSizeSignalAgain) {
    ignore_file_size_signal();
    qm::testing::TempDir dir;
    SpawnOptions o;
    o.program = "/bin/sh";
    // A write past a 1-block limit: the signal ends the shell's child, and the shell reports
    // its end by that signal (128 + 25) as its own status.
    o.args = {"-c", "ulimit -f 1; head -c 8192 /dev/zero > '" + (dir / "big").string() + "'; exit $?"};
    auto child = spawn(o);
    ASSERT_TRUE(child.ok()) << child.error().to_string();
    EXPECT_EQ(child->wait(std::chrono::seconds(60)), std::optional<int>(128 + 25));
}

}  // namespace
}  // namespace qm::process
