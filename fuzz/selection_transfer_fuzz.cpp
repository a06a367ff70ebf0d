// The reading of a selection owner's answer from GetProperty replies.
//
// The input drives two owners. A faithful one: the rest of the input is the
// answer, left whole or sent in pieces, and read back through a server that
// slices properties as X does; the transfer must give back exactly those
// bytes, or stop as too large, and never hand on more than its largest. A
// lying one: every reply is made up from the input; the transfer must still
// hand on no more than it says it received, never more than its largest,
// move its offset forward while it reads one property and start the next
// from the beginning, and take nothing once it has ended.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/x11/selection_transfer.h"

namespace {

using sky::PropertySlice;
using sky::SelectionTransfer;
using Next = SelectionTransfer::Next;

constexpr uint32_t kIncr = 7;
constexpr uint32_t kText = 8;

// The input as a stream of small numbers and byte runs; zeros past its end.
struct Input {
  std::string_view bytes;
  uint8_t byte() {
    if (bytes.empty()) return 0;
    const uint8_t b = static_cast<uint8_t>(bytes.front());
    bytes.remove_prefix(1);
    return b;
  }
  std::string_view run(size_t n) {
    const std::string_view taken = bytes.substr(0, n);
    bytes.remove_prefix(taken.size());
    return taken;
  }
};

// A server's answer to GetProperty(offset, length in units) of `value`.
PropertySlice slice(uint32_t type, std::string_view value, uint32_t offset, uint32_t units) {
  const size_t start = std::min<size_t>(value.size(), size_t{offset} * 4);
  const std::string_view taken = value.substr(start, size_t{units} * 4);
  return {.type = type,
          .format = 8,
          .bytesAfter = static_cast<uint32_t>(value.size() - start - taken.size()),
          .value = taken};
}

// Reads one property value to its end the way the reader does.
Next readProperty(SelectionTransfer& t, uint32_t type, std::string_view value, uint32_t units,
                  std::string& out) {
  for (;;) {
    const uint32_t before = t.offset();
    const auto step = t.onSlice(slice(type, value, t.offset(), units));
    out += step.bytes;
    if (step.next != Next::kReadMore) return step.next;
    FUZZ_CHECK(t.offset() > before, "a slice short of the end moved the offset on");
  }
}

void faithfulOwner(Input in) {
  const size_t largest = in.byte() * 16u;
  const bool incremental = in.byte() & 1;
  const uint32_t units = 1 + in.byte() % 8;     // the server's slice
  const size_t pieceSize = 1 + in.byte() % 64;  // the owner's piece
  const std::string answer(in.bytes);
  SelectionTransfer t(kIncr, largest);
  std::string out;
  Next next;
  if (!incremental) {
    next = readProperty(t, kText, answer, units, out);
  } else {
    const auto lowerBound = static_cast<uint32_t>(answer.size());
    const std::string header(reinterpret_cast<const char*>(&lowerBound), 4);
    next = t.onSlice({.type = kIncr, .format = 32, .value = header}).next;
    for (size_t sent = 0; next == Next::kAwaitPiece;) {
      const std::string_view piece = std::string_view(answer).substr(sent, pieceSize);
      sent += piece.size();
      next = readProperty(t, kText, piece, units, out);
    }
  }
  FUZZ_CHECK(out.size() <= largest, "handed on more than the largest");
  FUZZ_CHECK(out.size() == t.received(), "handed on what it counted");
  if (answer.size() <= largest) {
    FUZZ_CHECK(next == Next::kDone, "a faithful answer within the largest ends");
    FUZZ_CHECK(out == answer, "the bytes came back as they were sent");
    FUZZ_CHECK(t.incremental() == incremental, "incremental as answered");
  } else {
    FUZZ_CHECK(next == Next::kTooLarge, "an answer past the largest is too large");
  }
}

void lyingOwner(Input in) {
  const size_t largest = in.byte() * 16u;
  SelectionTransfer t(kIncr, largest);
  size_t handedOn = 0;
  bool ended = false;
  while (!in.bytes.empty()) {
    const uint8_t kind = in.byte();
    const uint32_t types[] = {0, kIncr, kText, 9};
    std::string value(in.run(in.byte() % 40));
    const uint32_t after = in.byte() % 4 == 0 ? 0 : in.byte() * 3u;
    const uint32_t before = t.offset();
    const auto step = t.onSlice({.type = types[kind % 4],
                                 .format = static_cast<uint8_t>(8 << (kind / 4 % 3)),
                                 .bytesAfter = after,
                                 .value = value});
    handedOn += step.bytes.size();
    FUZZ_CHECK(step.bytes.empty() || step.bytes.data() == value.data(),
               "hands on bytes of the slice given");
    if (ended) {
      FUZZ_CHECK(step.next == Next::kRefused && step.bytes.empty(), "nothing after the end");
    }
    if (step.next == Next::kReadMore) {
      FUZZ_CHECK(t.offset() > before, "reading moves forward");
    } else if (step.next == Next::kAwaitPiece || step.next == Next::kDone) {
      FUZZ_CHECK(t.offset() == 0, "a property read to its end: the next is read from its start");
    }
    ended = ended || step.next == Next::kDone || step.next == Next::kRefused ||
            step.next == Next::kTooLarge;
  }
  FUZZ_CHECK(handedOn == t.received(), "handed on what it counted");
  FUZZ_CHECK(handedOn <= largest, "handed on more than the largest");
  if (t.expectedSize() && t.incremental()) {
    FUZZ_CHECK(*t.expectedSize() <= largest,
               "an incremental lower bound past the largest stops it");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.empty()) return 0;
  if (bytes[0] & 1) {
    faithfulOwner({bytes.substr(1)});
  } else {
    lyingOwner({bytes.substr(1)});
  }
  return 0;
}
