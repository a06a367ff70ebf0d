// The decimal parser against strtoll and strtoull: the same value where the
// text is a sign and digits only, and no value for anything else.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "runtime/decimal.h"

namespace {

bool signAndDigits(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool wellFormed = signAndDigits(text);

  errno = 0;
  const long long reference = std::strtoll(text.c_str(), nullptr, 10);
  const bool inRange = errno != ERANGE;
  const auto value = sky::parseSignedDecimal(text);
  FUZZ_CHECK(value.has_value() == (wellFormed && inRange), "signed: accepted the wrong texts");
  if (value) FUZZ_CHECK(*value == reference, "signed: a value other than strtoll's");

  // Unsigned 32-bit: digits within range, or a minus sign before zeros only.
  const auto unsigned32 = sky::parseUnsigned32(text);
  bool expectUnsigned = false;
  unsigned long long expected = 0;
  if (wellFormed && text[0] != '-') {
    errno = 0;
    expected = std::strtoull(text.c_str(), nullptr, 10);
    expectUnsigned = errno != ERANGE && expected <= UINT32_MAX;
  } else if (wellFormed) {
    expectUnsigned = text.find_first_not_of('0', 1) == std::string::npos;
  }
  FUZZ_CHECK(unsigned32.has_value() == expectUnsigned, "unsigned: accepted the wrong texts");
  if (unsigned32) FUZZ_CHECK(*unsigned32 == expected, "unsigned: a value other than strtoull's");
  return 0;
}
