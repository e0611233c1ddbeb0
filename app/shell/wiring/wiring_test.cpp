// The program's wiring: every slot of the shell's handlers is filled by a module, so the shell
// the start-up makes has no slot that nobody built.
#include "app/shell/wiring/wiring.hpp"

#include <gtest/gtest.h>

namespace qm::shell {
namespace {

TEST(Wiring, LeavesNoSlotEmpty) { EXPECT_EQ(shell_handlers().empty_slots(), std::vector<std::string_view>{}); }

}  // namespace
}  // namespace qm::shell
