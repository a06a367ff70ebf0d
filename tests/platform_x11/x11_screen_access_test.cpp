// The access question against displays that cannot be read: none at all, and
// one that takes the connection and never answers. No server of the session.
#include "platform/x11/x11_screen_access.h"
#include "platform/x11/x11_selection_reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/silent_listener.h"

namespace sky {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(X11ScreenAccessTest, NoDisplayIsDenied) {
  ASSERT_EQ(setenv("DISPLAY", ":9876", 1), 0);
  X11ScreenAccess access(100ms);
  EXPECT_FALSE(access.preflight());
  EXPECT_FALSE(access.request());
}

TEST(X11ScreenAccessTest, ADisplayThatNeverAnswersIsDeniedAtTheLimit) {
  auto silent = test::SilentListener::xDisplay();
  ASSERT_TRUE(silent);
  ASSERT_EQ(setenv("DISPLAY", (":" + std::to_string(silent->display())).c_str(), 1), 0);
  X11ScreenAccess access(100ms);
  for (const bool request : {false, true}) {
    SCOPED_TRACE(request ? "request" : "preflight");
    const auto asked = Clock::now();
    EXPECT_FALSE(request ? access.request() : access.preflight());
    // Denied because the limit given passed, with the question still
    // waiting; not the usual limit, fifty times as long.
    const auto waited = Clock::now() - asked;
    EXPECT_GE(waited, 100ms);
    EXPECT_LT(waited, kX11ScreenAnswerLimit);
  }
  EXPECT_TRUE(silent->waitForClient(0ms));
}

// The clipboard reader's whole read, its opening included, ends by its total.
TEST(X11SelectionReaderBoundsTest, ADisplayThatNeverAnswersIsGivenUpAtTheTotal) {
  auto silent = test::SilentListener::xDisplay();
  ASSERT_TRUE(silent);
  ASSERT_EQ(setenv("DISPLAY", (":" + std::to_string(silent->display())).c_str(), 1), 0);
  const auto asked = Clock::now();
  EXPECT_EQ(X11SelectionReader::open("CLIPBOARD", {.total = 100ms}), nullptr);
  const auto waited = Clock::now() - asked;
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, kSelectionReadTotal);
  EXPECT_TRUE(silent->waitForClient(0ms));
}

}  // namespace
}  // namespace sky
