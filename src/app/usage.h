#pragma once

#include <string_view>

namespace sky {

// The one text of standard error, with its line feed (78 bytes).
inline constexpr std::string_view kUsageText =
    "usage: SkylanternCapture capture <displayID> <w> <h> <fps> <bitrate> | cursor\n";

// Writes the usage text to the host's standard error (hostStandardError());
// the caller exits with code 1.
void writeUsage();

}  // namespace sky
