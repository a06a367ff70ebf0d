#pragma once
// The one decimal syntax of the command line and of the host's commands: an
// optional '+' or '-', then one or more ASCII digits, nothing else.
//
//   parseSignedDecimal("+800000")  -> 800000
//   parseSignedDecimal("8e5")      -> nullopt
//   parseUnsigned32("-0")          -> 0

#include <cstdint>
#include <optional>
#include <string_view>

namespace sky {

// Signed 64-bit range; out of range is no value.
std::optional<int64_t> parseSignedDecimal(std::string_view text);

// 0 to 4294967295; a minus sign is allowed only before zeros ("-0", "-000").
std::optional<uint32_t> parseUnsigned32(std::string_view text);

}  // namespace sky
