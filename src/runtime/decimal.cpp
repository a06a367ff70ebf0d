/*
 * Reads sign and digits in one shared parser, under a limit each caller picks, then leaves it to
 * the caller to apply its own rule for the sign.
 */
#include "runtime/decimal.h"

namespace sky {
namespace {

struct Parsed {
  bool negative;
  uint64_t magnitude;
};

// Magnitudes above `limit` are refused as they are read, so nothing overflows.
std::optional<Parsed> parseMagnitude(std::string_view text, uint64_t limit) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests value * 10 + digit > limit without computing it; limit must be at least 9. With limit
    // 4294967295 and value 429496729, digit 5 passes and 6 is refused.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return Parsed{negative, value};
}

}  // namespace

std::optional<int64_t> parseSignedDecimal(std::string_view text) {
  constexpr uint64_t kMaxNegative = uint64_t{1} << 63;
  auto parsed = parseMagnitude(text, kMaxNegative);
  if (!parsed) return std::nullopt;
  if (parsed->negative) {
    // The magnitude 2^63 has no positive int64_t to negate, so this one value is returned
    // directly.
    if (parsed->magnitude == kMaxNegative) return INT64_MIN;
    return -static_cast<int64_t>(parsed->magnitude);
  }
  if (parsed->magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(parsed->magnitude);
}

std::optional<uint32_t> parseUnsigned32(std::string_view text) {
  auto parsed = parseMagnitude(text, UINT32_MAX);
  if (!parsed) return std::nullopt;
  if (parsed->negative && parsed->magnitude != 0) return std::nullopt;
  return static_cast<uint32_t>(parsed->magnitude);
}

}  // namespace sky
