#pragma once
// How a requestor reads what a selection owner left in its property: whole,
// in slices of a bounded size, or incrementally, piece after piece (INCR),
// and when it must stop. Values only: the reader asks the server for the
// property, hands each reply here and does what the step says.
//
//   SelectionTransfer transfer(incrAtom, kLargest);
//   Step step = transfer.onSlice({reply->type, reply->format, reply->bytes_after, value});
//   hand(step.bytes);
//   switch (step.next) { case kReadMore: read again at transfer.offset(); ... }
//
// Every read is made with "delete": the server deletes the property with the
// read that takes its last byte, which is how an incremental owner learns
// that it may write the next piece.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sky {

// The fields of a GetProperty reply that a transfer reads.
struct PropertySlice {
  uint32_t type = 0;  // None (0) when the property does not exist
  uint8_t format = 0;
  uint32_t bytesAfter = 0;  // left after this slice
  std::string_view value;
};

class SelectionTransfer {
 public:
  // `incr` is the INCR atom; an answer of more than `largest` bytes is
  // stopped.
  SelectionTransfer(uint32_t incr, size_t largest) : incr_(incr), largest_(largest) {}

  enum class Next {
    kReadMore,    // read the property again, at offset()
    kAwaitPiece,  // wait for the owner's next piece: a new value of the property
    kDone,        // everything has been handed on
    kRefused,     // no answer: the property is missing, or not what it claims
    kTooLarge,    // more than `largest` bytes, said or sent
  };
  struct Step {
    Next next;
    std::string_view bytes;  // of the slice given, to hand on (maybe empty)
  };

  // The reply to the read at offset(): the answer itself, or, once the
  // transfer is incremental, the current piece. After kDone, kRefused or
  // kTooLarge every further slice is refused.
  Step onSlice(const PropertySlice& slice);

  // Where the next read starts, in 32-bit units.
  uint32_t offset() const { return offset_; }
  bool incremental() const { return incremental_; }
  // The answer's type and format, once its first bytes (or the first piece)
  // came.
  uint32_t type() const { return type_; }
  uint8_t format() const { return format_; }
  // What the answer will hold, once known: its size for a whole property,
  // the owner's lower bound for an incremental one.
  std::optional<size_t> expectedSize() const { return expectedSize_; }
  // Handed on so far.
  size_t received() const { return received_; }

 private:
  enum class State { kAnswer, kPiece, kEnded };

  Step end(Next next) {
    state_ = State::kEnded;
    return {next, {}};
  }
  Step takeData(const PropertySlice& slice);

  const uint32_t incr_;
  const size_t largest_;
  State state_ = State::kAnswer;
  bool incremental_ = false;
  uint32_t offset_ = 0;
  uint32_t type_ = 0;
  uint8_t format_ = 0;
  std::optional<size_t> expectedSize_;
  size_t received_ = 0;
};

}  // namespace sky
