#pragma once
// Which private session of scripts/with-session.sh a test runs in.
//
//   if (!inWaylandTestSession()) GTEST_SKIP() << "needs the Wayland test session";

#include <cstdlib>
#include <string_view>

namespace sky::test {

// The GNOME Wayland session (SKY_SESSION=wayland).
inline bool inWaylandTestSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return std::getenv("SKY_SESSION_DIR") && type && std::string_view(type) == "wayland";
}

}  // namespace sky::test
