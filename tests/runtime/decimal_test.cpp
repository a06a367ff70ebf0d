/*
 * Checks the decimal parsers: a text goes in, and either the whole of it is read as a number or no
 * value comes back. The signed cases run through one table, the unsigned 32-bit ones are written
 * out, and both probe the two sides of the range limits.
 */
#include "runtime/decimal.h"

#include <gtest/gtest.h>

namespace sky {
namespace {

struct SignedCase {
  const char* text;
  std::optional<int64_t> value;
};

TEST(DecimalTest, SignedSyntaxAndRange) {
  const SignedCase cases[] = {
      {.text = "0", .value = 0},
      {.text = "+7", .value = 7},
      {.text = "-7", .value = -7},
      {.text = "007", .value = 7},
      {.text = "9223372036854775807", .value = INT64_MAX},
      {.text = "-9223372036854775808", .value = INT64_MIN},
      {.text = "9223372036854775808", .value = std::nullopt},
      {.text = "-9223372036854775809", .value = std::nullopt},
      {.text = "99999999999999999999", .value = std::nullopt},
      {.text = "", .value = std::nullopt},
      {.text = "+", .value = std::nullopt},
      {.text = "-", .value = std::nullopt},
      {.text = " 1", .value = std::nullopt},
      {.text = "1 ", .value = std::nullopt},
      {.text = "1e3", .value = std::nullopt},
      {.text = "0x10", .value = std::nullopt},
      {.text = "8e5", .value = std::nullopt},
      {.text = "1,000", .value = std::nullopt},
      {.text = "++1", .value = std::nullopt},
      {.text = "\xd9\xa1", .value = std::nullopt},  // ARABIC-INDIC DIGIT ONE
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Both sides are optionals, so a malformed text that parsed as 0 would fail just as a wrong
    // number does.
    EXPECT_EQ(parseSignedDecimal(c.text), c.value);
  }
}

TEST(DecimalTest, Unsigned32AllowsOnlyNegativeZero) {
  EXPECT_EQ(parseUnsigned32("4294967295"), 4294967295u);
  // This is 2^32, one past the largest value; a parser that wrapped around would give 0.
  EXPECT_EQ(parseUnsigned32("4294967296"), std::nullopt);
  EXPECT_EQ(parseUnsigned32("-0"), 0u);
  EXPECT_EQ(parseUnsigned32("-000"), 0u);
  EXPECT_EQ(parseUnsigned32("+7"), 7u);
  EXPECT_EQ(parseUnsigned32("-1"), std::nullopt);
  EXPECT_EQ(parseUnsigned32("99999999999999999999999"), std::nullopt);
}

}  // namespace
}  // namespace sky
