#pragma once
// Where the build puts the cursor_windows program, and how to name a row's
// theme cursors on its command line.

#include <span>
#include <string>

namespace sky::test {

inline std::string cursorWindowsPath() {
  return std::string(SKY_BINARY_DIR) + "/tests/cursor/cursor_windows";
}

// "sb_h_double_arrow|ew-resize|col-resize": the first that loads is shown.
inline std::string cursorWindowsArgument(std::span<const char* const> names) {
  std::string joined;
  for (const char* name : names) joined += (joined.empty() ? "" : "|") + std::string(name);
  return joined;
}

}  // namespace sky::test
