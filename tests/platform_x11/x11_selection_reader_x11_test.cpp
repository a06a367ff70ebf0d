// The selection reader against owners that answer at length or stop
// answering, on an X server of the test's own: the test holds the CLIPBOARD
// selection itself and answers only what each case says.
#include "platform/x11/x11_selection_reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <future>
#include <string>

#include "session_support/x_selection_owner.h"
#include "session_support/x_session.h"

namespace sky {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Tells the requestor that its property holds an incremental transfer of
// `size` bytes, then sends none of them.
void startIncrementalTransferAndStop(TestClient& owner, const xcb_selection_request_event_t& r) {
  const uint32_t size = 1 << 20;
  xcb_change_property(owner.get(), XCB_PROP_MODE_REPLACE, r.requestor, r.property,
                      owner.atom("INCR"), 32, 1, &size);
  notifyRequestor(owner, r);
}

// Answers the request with `bytes` in one property, as owners do whose
// answer fits one request.
void answerInOneProperty(TestClient& owner, const xcb_selection_request_event_t& r,
                         const std::string& bytes) {
  answerWithBytes(owner, r, r.target, bytes);
  notifyRequestor(owner, r);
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

  auto reader = X11SelectionReader::open("CLIPBOARD", {.answerWait = 2s});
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
    auto reader = X11SelectionReader::open("CLIPBOARD", {.answerWait = 100ms});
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

// An owner that never ends its transfer, whatever it says of its size, is
// stopped by the largest answer or by the total, well before its silence
// would be noticed: it never falls silent.
TEST(X11SelectionReaderTest, AnEndlessAnswerIsStoppedAtTheLargestSizeOrTheTotal) {
  test::PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  ASSERT_EQ(setenv("DISPLAY", server.display().c_str(), 1), 0);
  const struct {
    const char* name;
    X11SelectionBounds bounds;
    size_t mostHandedOn;
    std::chrono::milliseconds atLeast;
  } cases[] = {
      // It says 1 MiB at least.
      {"says it is larger than the largest", {.largest = (1 << 20) - 1}, 0, 0ms},
      {"sends more than the largest", {.largest = 2 << 20}, 2 << 20, 0ms},
      {"goes on past the total", {.total = 300ms}, ~size_t{0}, 300ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestClient client(server.display());
    ASSERT_TRUE(client.ok());
    EndlessOwner owner(client, "UTF8_STRING");
    const auto asked = Clock::now();  // the total counts from the opening
    auto reader = X11SelectionReader::open("CLIPBOARD", c.bounds);
    ASSERT_TRUE(reader);
    size_t handedOn = 0;
    auto kind = reader->convertInPieces(reader->atom("UTF8_STRING"), [&](std::string_view piece) {
      handedOn += piece.size();
      return true;
    });
    const auto waited = Clock::now() - asked;
    EXPECT_EQ(kind, std::nullopt);
    EXPECT_LE(handedOn, c.mostHandedOn);
    EXPECT_GE(waited, c.atLeast);
    EXPECT_LT(waited, kSelectionOwnerAnswerWait);
    EXPECT_FALSE(reader->ownerAnswers());
  }
}

TEST(X11SelectionReaderTest, AWholeAnswerOverTheLargestIsNotRead) {
  test::PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  ASSERT_EQ(setenv("DISPLAY", server.display().c_str(), 1), 0);
  TestClient owner(server.display());
  ASSERT_TRUE(owner.ok());
  xcb_set_selection_owner(owner.get(), owner.window(), owner.atom("CLIPBOARD"), XCB_CURRENT_TIME);
  xcb_flush(owner.get());
  const std::string text(100000, 't');
  for (const size_t largest : {text.size(), text.size() - 1}) {
    SCOPED_TRACE(largest);
    auto reader = X11SelectionReader::open("CLIPBOARD", {.largest = largest});
    ASSERT_TRUE(reader);
    auto served = std::async(std::launch::async, [&] {
      auto request = owner.nextRequest(5s);
      ASSERT_TRUE(request);
      answerInOneProperty(owner, *request, text);
    });
    auto data = reader->convert(reader->atom("UTF8_STRING"));
    served.get();
    EXPECT_EQ(data.has_value(), largest == text.size());
    if (data) {
      EXPECT_TRUE(data->bytes == text);
    }
  }
}

}  // namespace
}  // namespace sky
