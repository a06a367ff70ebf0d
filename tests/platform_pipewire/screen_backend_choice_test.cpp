/*
 * Runs a table of session environments through chooseScreenBackend and checks two results per row:
 * the backend returned and whether the bus query handed to it was called. That query is a lambda
 * that notes the call and answers from the row, so no real bus is needed.
 */
#include "platform/pipewire/screen_backend_choice.h"

#include <gtest/gtest.h>

namespace sky {
namespace {

TEST(ScreenBackendChoice, FromTheEnvironmentAndTheBus) {
  using B = ScreenBackend;
  struct Case {
    const char* name;
    ScreenBackendEnvironment env;
    // What the query would answer. Rows that expect no query set it too, sometimes against the
    // expected backend: forced "gnome" has false here and must still yield kGnome.
    bool gnomeOnBus;
    B expected;
    bool asksTheBus;
  };
  const Case cases[] = {
      {"X11 session", {}, true, B::kX11, false},
      {"X11 session type", {.sessionType = "x11"}, true, B::kX11, false},
      {"Wayland display, GNOME", {.waylandDisplay = "wayland-0"}, true, B::kGnome, true},
      {"Wayland display, no GNOME", {.waylandDisplay = "wayland-0"}, false, B::kPortal, true},
      {"Wayland session type only", {.sessionType = "wayland"}, true, B::kGnome, true},
      {"Wayland session type, no GNOME", {.sessionType = "wayland"}, false, B::kPortal, true},
      {"forced x11 in Wayland", {.forced = "x11", .waylandDisplay = "w"}, true, B::kX11, false},
      {"forced gnome outside Wayland", {.forced = "gnome"}, false, B::kGnome, false},
      {"forced portal over GNOME",
       {.forced = "portal", .waylandDisplay = "w"},
       true,
       B::kPortal,
       false},
      {"unknown value is ignored", {.forced = "X11", .waylandDisplay = "w"}, true, B::kGnome, true},
      {"empty value is ignored", {.forced = "", .sessionType = "tty"}, true, B::kX11, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool asked = false;
    const B chosen = chooseScreenBackend(c.env, [&] {
      asked = true;
      return c.gnomeOnBus;
    });
    EXPECT_EQ(chosen, c.expected);
    EXPECT_EQ(asked, c.asksTheBus);
  }
}

}  // namespace
}  // namespace sky
