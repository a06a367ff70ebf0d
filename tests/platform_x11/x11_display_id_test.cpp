/*
 * Checks how a monitor's display id is chosen: its first output, else its name atom with the top
 * bit set.
 */
#include <gtest/gtest.h>

#include "platform/x11/x11_displays.h"

namespace sky {
namespace {

TEST(MonitorDisplayIdTest, FirstOutputElseTheFlaggedNameAtom) {
  const uint32_t outputs[] = {0x3c, 0x41};
  EXPECT_EQ(monitorDisplayId(outputs, 300), 0x3cu);
  EXPECT_EQ(monitorDisplayId({}, 300), 0x8000'0000u | 300);
}

}  // namespace
}  // namespace sky
