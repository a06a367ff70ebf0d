// The rules of reading a selection owner's answer, slice by slice and piece
// by piece, over scripted GetProperty replies.
#include "platform/x11/selection_transfer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sky {
namespace {

using Next = SelectionTransfer::Next;

// Arbitrary atom numbers. They only have to differ, since kIncr is what the tests pass to the
// transfer as the type that marks an incremental answer.
constexpr uint32_t kIncr = 90;
constexpr uint32_t kUtf8 = 91;

// The INCR header: format 32, one number, the owner's lower bound.
std::string bound(uint32_t bytes) { return std::string(reinterpret_cast<const char*>(&bytes), 4); }

// One scripted slice and what the transfer must make of it. Leaving `bytes` out is a check too:
// the step must then hand nothing on.
struct Reply {
  PropertySlice slice;
  Next next;
  std::string bytes = "";  // handed on
};

// `after` is how many bytes of the property are still unread behind this slice; 0 makes it the
// last slice of the answer or piece.
PropertySlice data(std::string_view value, uint32_t after = 0) {
  return {.type = kUtf8, .format = 8, .bytesAfter = after, .value = value};
}
// Must stay above kIncrHeader, which is initialised from it: globals of one file are initialised
// in the order they are declared.
const std::string kHeader = bound(6);
const PropertySlice kIncrHeader{.type = kIncr, .format = 32, .bytesAfter = 0, .value = kHeader};
// What it leads to depends on when it comes: refused as the first reply, skipped while a new piece
// is awaited, refused halfway through a piece.
const PropertySlice kMissing{};

TEST(SelectionTransferTest, RepliesGiveTheStepsAndBytesOfEachKindOfAnswer) {
  // One more than the 1000 its case allows, so the header alone stops the transfer before any
  // piece is read.
  const std::string big = bound(1001);
  const struct {
    const char* name;
    size_t largest;
    std::vector<Reply> replies;
    // Counts only bytes that were handed on. With a largest size of 6, "abcd" counts 4; "efg"
    // would make 7, so it is stopped and the count stays at 4.
    size_t received;
    // For a whole answer, the first slice plus what is left behind it: "abcd" with 2 more gives 6,
    // even when that is too large. For an incremental one, the header's bound. It stays empty when
    // there is no property or the header itself is turned down.
    std::optional<size_t> expected;
  } cases[] = {
      {"whole, in one slice", 100, {{data("abc"), Next::kDone, "abc"}}, 3, 3},
      {"whole, in slices of whole units",
       100,
       {{data("abcd", 2), Next::kReadMore, "abcd"}, {data("ef"), Next::kDone, "ef"}},
       6,
       6},
      {"no property: refused", 100, {{kMissing, Next::kRefused}}, 0, std::nullopt},
      {"incremental, a notice of before skipped, ended by an empty piece",
       100,
       {{kIncrHeader, Next::kAwaitPiece},
        {data("abcd", 1), Next::kReadMore, "abcd"},
        {data("e"), Next::kAwaitPiece, "e"},
        {kMissing, Next::kAwaitPiece},
        {data("f"), Next::kAwaitPiece, "f"},
        {data(""), Next::kDone}},
       6,
       6},
      {"an incremental answer that says it is too large is stopped at once",
       1000,
       {{{.type = kIncr, .format = 32, .value = big}, Next::kTooLarge}},
       0,
       std::nullopt},
      {"a whole answer that is too large is stopped at its first slice",
       5,
       {{data("abcd", 2), Next::kTooLarge}},
       0,
       6},
      {"pieces that add up to too much are stopped",
       6,
       {{kIncrHeader, Next::kAwaitPiece},
        {data("abcd"), Next::kAwaitPiece, "abcd"},
        {data("efg"), Next::kTooLarge}},
       4,
       6},
      {"a slice short of the end that is not whole units is refused",
       100,
       {{data("abc", 4), Next::kRefused}},
       0,
       7},
      {"an empty slice short of the end is refused", 100, {{data("", 4), Next::kRefused}}, 0, 4},
      {"an INCR header left partly unread is refused",
       100,
       {{{.type = kIncr, .format = 32, .bytesAfter = 4, .value = kHeader}, Next::kRefused}},
       0,
       std::nullopt},
      {"INCR again inside the transfer is refused",
       100,
       {{kIncrHeader, Next::kAwaitPiece}, {kIncrHeader, Next::kRefused}},
       0,
       6},
      {"a piece that goes away in the middle of its reading is refused",
       100,
       {{kIncrHeader, Next::kAwaitPiece},
        {data("abcd", 4), Next::kReadMore, "abcd"},
        {kMissing, Next::kRefused}},
       4,
       6},
      {"nothing is taken after the end",
       100,
       {{data("a"), Next::kDone, "a"}, {data("b"), Next::kRefused}},
       1,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new transfer for each case, kept through all its replies, because the same slice can mean
    // different things at different points.
    SelectionTransfer transfer(kIncr, c.largest);
    for (size_t i = 0; i < c.replies.size(); ++i) {
      SCOPED_TRACE("reply " + std::to_string(i));
      const auto step = transfer.onSlice(c.replies[i].slice);
      EXPECT_EQ(step.next, c.replies[i].next);
      EXPECT_EQ(step.bytes, c.replies[i].bytes);
    }
    EXPECT_EQ(transfer.received(), c.received);
    EXPECT_EQ(transfer.expectedSize(), c.expected);
  }
}

TEST(SelectionTransferTest, SlicesAreReadAtTheOffsetTheLastOneReached) {
  SelectionTransfer transfer(kIncr, 100);
  EXPECT_EQ(transfer.offset(), 0u);
  // 8 bytes are two units of 4, so the next read starts at 2; the 4 bytes after that move it to 3.
  transfer.onSlice(data("abcdefgh", 3));
  EXPECT_EQ(transfer.offset(), 2u);  // 32-bit units
  transfer.onSlice(data("ijkl", 1));
  EXPECT_EQ(transfer.offset(), 3u);
  // A single byte is no whole unit, but it is accepted because nothing follows it.
  EXPECT_EQ(transfer.onSlice(data("m")).next, Next::kDone);
  EXPECT_EQ(transfer.type(), kUtf8);
  EXPECT_EQ(transfer.format(), 8);
  EXPECT_FALSE(transfer.incremental());

  // Each piece of an incremental transfer is read from its start.
  SelectionTransfer pieces(kIncr, 100);
  pieces.onSlice(kIncrHeader);
  EXPECT_TRUE(pieces.incremental());
  pieces.onSlice(data("abcd", 1));
  EXPECT_EQ(pieces.offset(), 1u);
  // This ends the piece, so the offset goes back from 1 to 0: the next piece is a new property
  // value.
  pieces.onSlice(data("e"));
  EXPECT_EQ(pieces.offset(), 0u);
}

}  // namespace
}  // namespace sky
