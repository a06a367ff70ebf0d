// The selection reader against owners that stop answering, on an X server of
// the test's own: the test holds the CLIPBOARD selection itself and answers
// only what each case says.
#include "platform/x11/x11_selection_reader.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <string>

#include "session_support/x_session.h"

namespace sky {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One client of the test's server with a window of its own.
class TestClient {
 public:
  explicit TestClient(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_flush(c_);
  }
  ~TestClient() { xcb_disconnect(c_); }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool ok() const { return window_ != XCB_WINDOW_NONE && !xcb_connection_has_error(c_); }
  xcb_connection_t* get() const { return c_; }
  xcb_window_t window() const { return window_; }

  xcb_atom_t atom(const char* name) const {
    auto cookie = xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c_, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    free(reply);
    return atom;
  }

  // The next selection request to this client, or none within `timeout`.
  std::optional<xcb_selection_request_event_t> nextRequest(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
        const bool request = (e->response_type & 0x7F) == XCB_SELECTION_REQUEST;
        xcb_selection_request_event_t copy{};
        if (request) copy = *reinterpret_cast<xcb_selection_request_event_t*>(e);
        free(e);
        if (request) return copy;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left.count()));
    }
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
};

// Tells the requestor that its property holds an incremental transfer of
// `size` bytes, then sends none of them.
void startIncrementalTransferAndStop(TestClient& owner, const xcb_selection_request_event_t& r) {
  const uint32_t size = 1 << 20;
  xcb_change_property(owner.get(), XCB_PROP_MODE_REPLACE, r.requestor, r.property,
                      owner.atom("INCR"), 32, 1, &size);
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = r.time;
  notify.requestor = r.requestor;
  notify.selection = r.selection;
  notify.target = r.target;
  notify.property = r.property;
  xcb_send_event(owner.get(), 0, r.requestor, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&notify));
  xcb_flush(owner.get());
}

// Answers the request with `bytes` in one property, as owners do whose
// answer fits one request.
void answerInOneProperty(TestClient& owner, const xcb_selection_request_event_t& r,
                         const std::string& bytes) {
  xcb_change_property(owner.get(), XCB_PROP_MODE_REPLACE, r.requestor, r.property, r.target, 8,
                      static_cast<uint32_t>(bytes.size()), bytes.data());
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = r.time;
  notify.requestor = r.requestor;
  notify.selection = r.selection;
  notify.target = r.target;
  notify.property = r.property;
  xcb_send_event(owner.get(), 0, r.requestor, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&notify));
  xcb_flush(owner.get());
}

TEST(X11SelectionReaderTest, ALargePropertyIsReadWholeInBoundedPiecesAndCanBeStopped) {
  test::PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  ASSERT_EQ(setenv("DISPLAY", server.display().c_str(), 1), 0);
  TestClient owner(server.display());
  ASSERT_TRUE(owner.ok());
  xcb_set_selection_owner(owner.get(), owner.window(), owner.atom("CLIPBOARD"), XCB_CURRENT_TIME);
  xcb_flush(owner.get());
  // Over four slices, not a whole number of them, each byte telling where it is.
  std::string big((1 << 20) + 5, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + i / 251);

  auto reader = X11SelectionReader::open("CLIPBOARD", 2s);
  ASSERT_TRUE(reader);
  const xcb_atom_t utf8 = reader->atom("UTF8_STRING");
  auto serveOne = [&] {
    auto request = owner.nextRequest(5s);
    ASSERT_TRUE(request);
    answerInOneProperty(owner, *request, big);
  };

  {
    auto served = std::async(std::launch::async, serveOne);
    auto data = reader->convert(utf8);
    served.get();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->type, utf8);
    EXPECT_EQ(data->format, 8);
    EXPECT_TRUE(data->bytes == big) << data->bytes.size() << " bytes";
  }
  {
    auto served = std::async(std::launch::async, serveOne);
    std::string joined;
    size_t pieces = 0, largest = 0;
    auto kind = reader->convertInPieces(utf8, [&](std::string_view piece) {
      ++pieces;
      largest = std::max(largest, piece.size());
      joined += piece;
      return true;
    });
    served.get();
    ASSERT_TRUE(kind);
    EXPECT_EQ(kind->type, utf8);
    EXPECT_TRUE(joined == big);
    EXPECT_GT(pieces, 1u);
    EXPECT_LE(largest, 256u * 1024);
  }
  {
    auto served = std::async(std::launch::async, serveOne);
    size_t pieces = 0;
    auto kind = reader->convertInPieces(utf8, [&](std::string_view) {
      ++pieces;
      return false;
    });
    served.get();
    EXPECT_EQ(kind, std::nullopt);
    EXPECT_EQ(pieces, 1u);
    EXPECT_FALSE(reader->ownerAnswers()) << "stopped midway, the reader asks no more";
    EXPECT_EQ(reader->convert(utf8), std::nullopt);
  }
}

TEST(X11SelectionReaderTest, AnOwnerThatStopsAnsweringIsGivenUpAtTheWaitAndNotAskedAgain) {
  test::PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  ASSERT_EQ(setenv("DISPLAY", server.display().c_str(), 1), 0);
  TestClient owner(server.display());
  ASSERT_TRUE(owner.ok());
  const xcb_atom_t clipboard = owner.atom("CLIPBOARD");
  xcb_set_selection_owner(owner.get(), owner.window(), clipboard, XCB_CURRENT_TIME);
  xcb_flush(owner.get());

  const struct {
    const char* name;
    bool startsTransfer;  // false: the request is never answered
  } cases[] = {{"never answers the request", false},
               {"stops inside an incremental transfer", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = X11SelectionReader::open("CLIPBOARD", 100ms);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->owner(), owner.window());

    const xcb_atom_t utf8 = reader->atom("UTF8_STRING");
    const auto asked = Clock::now();
    auto read = std::async(std::launch::async, [&] { return reader->convert(utf8); });
    const auto request = owner.nextRequest(5s);
    ASSERT_TRUE(request) << "the request reached the owner";
    EXPECT_EQ(request->target, utf8);
    if (c.startsTransfer) startIncrementalTransferAndStop(owner, *request);
    ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(read.get(), std::nullopt);
    // Given up when the wait given passed: not sooner, and not at the usual
    // wait, twenty times as long.
    const auto waited = Clock::now() - asked;
    EXPECT_GE(waited, 100ms);
    EXPECT_LT(waited, kSelectionOwnerAnswerWait);
    EXPECT_FALSE(reader->ownerAnswers());

    // Later conversions come back empty without asking the owner: the next
    // request it gets is another client's, made after them.
    EXPECT_EQ(reader->targets(), std::nullopt);
    EXPECT_EQ(reader->convert(utf8), std::nullopt);
    TestClient other(server.display());
    ASSERT_TRUE(other.ok());
    const xcb_atom_t marker = other.atom("SKY_TEST_MARKER");
    xcb_convert_selection(other.get(), other.window(), clipboard, marker, marker, XCB_CURRENT_TIME);
    xcb_flush(other.get());
    const auto next = owner.nextRequest(5s);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->target, marker);
    EXPECT_EQ(next->requestor, other.window());
  }
}

}  // namespace
}  // namespace sky
