/*
 * Runs a table of environments through chooseScreenBackend and checks the backend picked, the
 * exact wording of the reason, and whether the bus was consulted. A callback stands in for the
 * bus: it notes that it was called and answers from the row. The rows fix the precedence: a
 * recognised forced value wins outright, then either sign of Wayland is enough, and the bus only
 * decides between GNOME and the portal.
 */
#include "platform/linux/screen_backend_choice.h"

#include <gtest/gtest.h>

namespace sky {
namespace {

TEST(ScreenBackendChoice, FromTheEnvironmentAndTheBusWithTheReasonItGives) {
  using B = ScreenBackend;
  struct Case {
    const char* name;
    ScreenBackendEnvironment env;
    // True in the rows that expect X11, so a bus answer that leaked into that choice would change
    // the backend and be noticed.
    bool gnomeOnBus;
    B expected;
    bool asksTheBus;
    const char* reason;
  };
  // Forced values match by exact case: "X11" is not "x11", so that row falls through to the
  // Wayland check, asks the bus, gets GNOME, and its reason names the ignored value.
  const Case cases[] = {
      {"X11 session",
       {},
       true,
       B::kX11,
       false,
       "not a Wayland session: WAYLAND_DISPLAY unset, XDG_SESSION_TYPE unset"},
      {"X11 session type",
       {.sessionType = "x11"},
       true,
       B::kX11,
       false,
       "not a Wayland session: WAYLAND_DISPLAY unset, XDG_SESSION_TYPE=x11"},
      {"Wayland display, GNOME",
       {.waylandDisplay = "wayland-0"},
       true,
       B::kGnome,
       true,
       "a Wayland session: WAYLAND_DISPLAY=wayland-0, XDG_SESSION_TYPE unset; "
       "org.gnome.Mutter.ScreenCast on the session bus"},
      {"Wayland display, no GNOME",
       {.waylandDisplay = "wayland-0"},
       false,
       B::kPortal,
       true,
       "a Wayland session: WAYLAND_DISPLAY=wayland-0, XDG_SESSION_TYPE unset; "
       "no org.gnome.Mutter.ScreenCast on the session bus"},
      {"Wayland session type only",
       {.sessionType = "wayland"},
       true,
       B::kGnome,
       true,
       "a Wayland session: WAYLAND_DISPLAY unset, XDG_SESSION_TYPE=wayland; "
       "org.gnome.Mutter.ScreenCast on the session bus"},
      {"Wayland session type, no GNOME",
       {.sessionType = "wayland"},
       false,
       B::kPortal,
       true,
       "a Wayland session: WAYLAND_DISPLAY unset, XDG_SESSION_TYPE=wayland; "
       "no org.gnome.Mutter.ScreenCast on the session bus"},
      {"forced x11 in Wayland",
       {.forced = "x11", .waylandDisplay = "w"},
       true,
       B::kX11,
       false,
       "forced by SKYLANTERN_CAPTURE_BACKEND=x11"},
      {"forced gnome outside Wayland",
       {.forced = "gnome"},
       false,
       B::kGnome,
       false,
       "forced by SKYLANTERN_CAPTURE_BACKEND=gnome"},
      {"forced portal over GNOME",
       {.forced = "portal", .waylandDisplay = "w"},
       true,
       B::kPortal,
       false,
       "forced by SKYLANTERN_CAPTURE_BACKEND=portal"},
      {"unknown value is ignored",
       {.forced = "X11", .waylandDisplay = "w"},
       true,
       B::kGnome,
       true,
       "a Wayland session: WAYLAND_DISPLAY=w, XDG_SESSION_TYPE unset, "
       "SKYLANTERN_CAPTURE_BACKEND=X11 ignored; org.gnome.Mutter.ScreenCast on the session bus"},
      {"empty value is ignored",
       {.forced = "", .sessionType = "tty"},
       true,
       B::kX11,
       false,
       "not a Wayland session: WAYLAND_DISPLAY unset, XDG_SESSION_TYPE=tty"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message; the checks below are not fatal, so the remaining rows
    // still run.
    SCOPED_TRACE(c.name);
    bool asked = false;
    const ScreenBackendChoice chosen = chooseScreenBackend(c.env, [&] {
      asked = true;
      return c.gnomeOnBus;
    });
    EXPECT_EQ(chosen.backend, c.expected);
    EXPECT_EQ(chosen.reason, c.reason);
    EXPECT_EQ(asked, c.asksTheBus);
  }
}

}  // namespace
}  // namespace sky
