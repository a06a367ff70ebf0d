/*
 * Checks that a list of cursor themes is thinned to one entry per name, keeping the order in which
 * the names first appear.
 */
#include "platform/xcursor/xcursor_themes.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace sky {
namespace {

TEST(DistinctThemesTest, KeepsTheFirstOfEachNameAndTheDefaultUnderOneName) {
  // No name, "default" and an empty name count as one theme: size 22 comes first, so 32 and 48
  // drop out.
  const std::vector<XcursorTheme> given = {
      {.name = "Adwaita", .size = 24}, {.name = std::nullopt, .size = 22},
      {.name = "default", .size = 32}, {.name = "", .size = 48},
      {.name = "Adwaita", .size = 32}, {.name = "DMZ-White", .size = 24},
  };
  const std::vector<XcursorTheme> expected = {{.name = "Adwaita", .size = 24},
                                              {.name = std::nullopt, .size = 22},
                                              {.name = "DMZ-White", .size = 24}};
  EXPECT_EQ(distinctThemes(given), expected);
}

}  // namespace
}  // namespace sky
