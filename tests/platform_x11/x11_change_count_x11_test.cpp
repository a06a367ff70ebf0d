// The change count against an owner whose answers never stop coming, on an
// X server of the test's own.
#include "platform/x11/x11_change_count.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <future>
#include <string>

#include "session_support/x_selection_owner.h"
#include "session_support/x_session.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

// Owns the clipboard, offers TARGETS and UTF8_STRING, and answers `endless`
// (one of the two) with an incremental transfer that never ends: one more
// piece whenever the requestor has taken the last.
class EndlessOwner {
 public:
  EndlessOwner(TestClient& client, const char* endless)
      : client_(client),
        targets_(client.atom("TARGETS")),
        utf8_(client.atom("UTF8_STRING")),
        incr_(client.atom("INCR")),
        endless_(client.atom(endless)) {
    xcb_set_selection_owner(client_.get(), client_.window(), client_.atom("CLIPBOARD"),
                            XCB_CURRENT_TIME);
    xcb_flush(client_.get());
  }

 private:
  void onEvent(const xcb_generic_event_t& e) {
    const uint8_t code = e.response_type & 0x7F;
    if (code == XCB_SELECTION_REQUEST)
      answer(reinterpret_cast<const xcb_selection_request_event_t&>(e));
    if (code != XCB_PROPERTY_NOTIFY) return;
    const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(e);
    if (notify.state != XCB_PROPERTY_DELETE || notify.window != requestor_ ||
        notify.atom != property_)
      return;
    const std::string piece(4096, 'p');
    xcb_change_property(client_.get(), XCB_PROP_MODE_REPLACE, requestor_, property_, utf8_, 8,
                        static_cast<uint32_t>(piece.size()), piece.data());
    xcb_flush(client_.get());
  }

  void answer(const xcb_selection_request_event_t& r) {
    xcb_connection_t* c = client_.get();
    if (r.target == endless_) {
      // Told of the requestor's deletions from now on; the last requestor's
      // transfer is abandoned.
      const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
      xcb_change_window_attributes(c, r.requestor, XCB_CW_EVENT_MASK, &events);
      requestor_ = r.requestor;
      property_ = r.property;
      const uint32_t atLeast = 1 << 20;
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, r.property, incr_, 32, 1,
                          &atLeast);
    } else if (r.target == targets_) {
      answerWithTargets(client_, r, {targets_, utf8_});
    }
    notifyRequestor(client_, r, r.target != targets_ && r.target != utf8_);
  }

  TestClient& client_;
  const xcb_atom_t targets_, utf8_, incr_, endless_;
  xcb_window_t requestor_ = XCB_WINDOW_NONE;  // only the serving thread touches these two
  xcb_atom_t property_ = XCB_ATOM_NONE;
  OwnerEventThread serving_{client_, [this](const xcb_generic_event_t& e) { onEvent(e); }};
};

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
