// Runs under the private X display of the test session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "platform/x11/x11_displays.h"
#include "session_support/x_session.h"
#include "support/run_process.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

// Builds the line the `displays` command must print for one display, newline included, so that its
// output can be compared byte for byte.
std::string line(const DisplayInfo& d) {
  std::ostringstream s;
  s << d.id << " " << d.bounds.x << " " << d.bounds.y << " " << d.bounds.width << " "
    << d.bounds.height << " " << d.name << "\n";
  return s.str();
}

// A failed read gives an empty list, which then shows up as a wrong count or wrong names in the
// calling test.
std::vector<DisplayInfo> displaysNow() {
  auto displays = readX11Displays();
  return displays ? *displays : std::vector<DisplayInfo>{};
}

TEST(X11DisplaysTest, TheScreenMonitorIsIdentifiedByItsOutput) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-session.sh";
  const auto outputs = test::connectedOutputXids();
  ASSERT_EQ(outputs.size(), 1u);
  const auto displays = displaysNow();
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0].id, outputs[0]);
  EXPECT_EQ(line(displays[0]), std::to_string(outputs[0]) + " 0 0 1920 1080 screen\n");

  auto job = test::runProcess({test::binaryPath(), "displays"});
  EXPECT_EQ(job.exitCode, 0);
  EXPECT_EQ(job.out, line(displays[0]));
  EXPECT_EQ(job.err, "");
}

TEST(X11DisplaysTest, FakeMonitorsAreListedInTheServersOrder) {
  test::ScopedMonitor left("LEFT", 0, 0, 960, 1080);
  test::ScopedMonitor right("RIGHT", 960, 0, 960, 1080);
  ASSERT_TRUE(left.made() && right.made());

  const auto displays = displaysNow();
  std::vector<std::string> names;
  for (const auto& d : displays) names.push_back(d.name);
  // The order `xrandr --listmonitors` shows: the new monitors first.
  auto listed = test::runProcess({"/usr/bin/xrandr", "--listmonitors"});
  std::vector<std::string> expected;
  std::istringstream lines(listed.out);
  for (std::string l; std::getline(lines, l);) {
    // The heading has a colon as well, so it needs a check of its own; the lines kept start with
    // an index such as "0:".
    if (l.find(':') == std::string::npos || l.starts_with("Monitors")) continue;
    std::istringstream words(l);
    std::string index, name;
    words >> index >> name;
    // xrandr puts "+" before the name of an automatic monitor and "*" before the primary one's, so
    // "+*screen" has to become "screen".
    expected.push_back(name.substr(name.find_first_not_of("+*")));
  }
  EXPECT_EQ(names, expected);

  std::string jobOutput;
  for (const auto& d : displays) {
    // Added before the skip below, since the command's output must list the real monitor too.
    jobOutput += line(d);
    if (d.name == "screen") continue;
    SCOPED_TRACE(d.name);
    EXPECT_NE(d.id & 0x8000'0000u, 0u) << "an output-less monitor's id";
    EXPECT_EQ(d.bounds, (Rect{d.name == "LEFT" ? 0 : 960, 0, 960, 1080}));
  }
  // Without outputs, the ids come from the name atoms, which differ between LEFT and RIGHT.
  EXPECT_NE(displays[0].id, displays[1].id);
  EXPECT_EQ(test::runProcess({test::binaryPath(), "displays"}).out, jobOutput);
}

TEST(X11DisplaysTest, WithoutRandrTheWholeRootIsTheOneDisplay) {
  test::PrivateXServer bare({"-extension", "RANDR"});
  ASSERT_FALSE(bare.display().empty());
  // open() takes no display name, so DISPLAY points at the bare server just while connecting and
  // is then put back. The old value is copied into a string because setenv may invalidate the
  // pointer getenv gave.
  auto x = [&] {
    const std::string saved = std::getenv("DISPLAY");
    setenv("DISPLAY", bare.display().c_str(), 1);
    auto connection = XcbConnection::open();
    setenv("DISPLAY", saved.c_str(), 1);
    return connection;
  }();
  ASSERT_TRUE(x.has_value());
  // The child gets the bare server through its own environment; the test's DISPLAY stays as it
  // was.
  auto job =
      test::runProcess({test::binaryPath(), "displays"},
                       {.extraEnv = {"DISPLAY=" + bare.display()}, .removeEnv = {"DISPLAY"}});
  EXPECT_EQ(job.exitCode, 0);
  // With no monitors to ask for, the root window's id serves as the display's id and its size as
  // the bounds.
  EXPECT_EQ(job.out, std::to_string(x->root()) + " 0 0 1280 720 root\n");
}

TEST(X11DisplaysTest, NoDisplayPrintsNothing) {
  auto job = test::runProcess({test::binaryPath(), "displays"},
                              {.extraEnv = {"DISPLAY=:9876"}, .removeEnv = {"DISPLAY"}});
  // Having no display is not an error for this command: it succeeds and stays silent on both
  // streams.
  EXPECT_EQ(job.exitCode, 0);
  EXPECT_EQ(job.out, "");
  EXPECT_EQ(job.err, "");
}

}  // namespace
}  // namespace sky
