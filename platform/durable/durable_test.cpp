// Atomic writes with the durable calls installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include "core/atomic/write_atomic.hpp"
#include "core/testing/testing.hpp"
#include "platform/durable/durable.hpp"

namespace qm {
namespace {

// Installs the real flush calls, then writes a small file with write_atomic and reads it back. The
// test does not create folder a itself, so it passes only if the write makes the missing parent.
TEST(DurableWrites, WriteGoesThroughWithTheRealCalls) {
    platform::install_durable_writes();
    testing::TempDir dir;
    const std::string text = "settings = 1\n";
    auto st = image::write_atomic(dir / "a" / "config.toml",
                                  std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    ASSERT_TRUE(st.ok()) << st.error().to_string();
    EXPECT_EQ(testing::read_file(dir / "a" / "config.toml"), text);
}

}  // namespace
}  // namespace qm
