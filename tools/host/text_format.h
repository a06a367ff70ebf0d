#pragma once
// Text forms the host prints and reads.
//
//   jsonString("READY 1280x720")   -> "\"READY 1280x720\""
//   parsePlainDecimal("2.5")       -> 2.5;  parsePlainDecimal("1e3") -> nullopt

#include <optional>
#include <string>
#include <string_view>

namespace sky::host {

// A JSON string literal of `bytes`: quotes, backslashes and control characters
// escaped; bytes that are not well-formed UTF-8 become U+FFFD, so a helper
// that sends broken text still yields valid JSON.
std::string jsonString(std::string_view bytes);

// ASCII digits with at most one point: no sign, exponent, "inf" or "nan".
std::optional<double> parsePlainDecimal(std::string_view text);

}  // namespace sky::host
