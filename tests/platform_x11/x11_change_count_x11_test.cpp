// The change count against an owner whose answers never stop coming, on an
// X server of the test's own.
#include "platform/x11/x11_change_count.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <future>

#include "session_support/x_selection_owner.h"
#include "session_support/x_session.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

TEST(X11ChangeCountTest, AnAnswerThatNeverEndsIsLeftOutAtTheLimitTheSameWayEachTime) {
  test::PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  ASSERT_EQ(setenv("DISPLAY", server.display().c_str(), 1), 0);
  for (const char* endless : {"UTF8_STRING", "TARGETS"}) {
    SCOPED_TRACE(endless);
    TestClient client(server.display());
    ASSERT_TRUE(client.ok());
    EndlessOwner owner(client, endless);
    std::optional<int64_t> first;
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      // The owner never falls silent, so only the limit can end the read.
      auto count = std::async(std::launch::async, [] {
        auto reader = X11SelectionReader::open("CLIPBOARD", {.answerWait = 2s});
        return reader ? readChangeCount(*reader, 200ms) : int64_t{-1};
      });
      ASSERT_EQ(count.wait_for(20s), std::future_status::ready) << "the read did not end";
      const int64_t value = count.get();
      EXPECT_GT(value, 0);
      if (first) {
        EXPECT_EQ(value, *first) << "the bytes read before the limit counted";
      }
      first = value;
    }
  }
}

}  // namespace
}  // namespace sky
