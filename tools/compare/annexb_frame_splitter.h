#pragma once
// Splits an H.264 Annex B byte stream into frames (access units) as it
// arrives, and notes when the last byte of each reached the reader.
//
//   AnnexBFrameSplitter splitter;
//   splitter.feed(chunk, nowNs);              // each read() as it returns
//   splitter.finish();                        // the end of the stream closes the last frame
//   for (const ArrivedFrame& f : splitter.frames()) ...
//
// A frame begins at an SPS, PPS, SEI or access unit delimiter, or at a slice
// whose first_mb_in_slice is 0, once the frame before it holds a slice. Its
// bytes end at the last non-zero byte before the next frame's start code
// (zero bytes ahead of a start code belong to no NAL unit). A frame is
// therefore known only when the next one begins, but its arrival is the time
// of the chunk that brought its last byte.
//
// One thread; not a validator: bytes before the first start code are ignored.

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace sky::compare {

struct ArrivedFrame {
  uint64_t offset = 0;     // of the zero bytes ahead of its first NAL unit
  uint64_t bytes = 0;      // from there up to its last non-zero byte
  uint64_t arrivalNs = 0;  // when the chunk with its last byte was read
  bool key = false;        // holds an IDR slice
};

class AnnexBFrameSplitter {
 public:
  void feed(std::span<const uint8_t> chunk, uint64_t nowNs);
  // The end of the stream: the frame still open is complete.
  void finish();
  const std::vector<ArrivedFrame>& frames() const { return frames_; }
  uint64_t streamBytes() const { return offset_; }

 private:
  enum class State { kScan, kHeader, kSliceStart };
  struct Chunk {
    uint64_t end = 0;  // offset just past its last byte
    uint64_t timeNs = 0;
  };

  void onNalStart(uint8_t type, bool firstSliceOfPicture);
  void closeFrame(uint64_t lastByte);
  uint64_t arrivalOf(uint64_t byteOffset) const;

  uint64_t offset_ = 0;  // of the next byte fed
  uint32_t zeros_ = 0;   // zero bytes just before offset_
  uint64_t lastNonZero_ = 0;
  bool anyNonZero_ = false;
  State state_ = State::kScan;
  uint64_t startCode_ = 0;  // of the NAL unit whose header is being read
  uint64_t endBefore_ = 0;  // last byte of the NAL unit before it
  bool hasBefore_ = false;
  uint8_t nalType_ = 0;

  bool open_ = false;  // a frame has begun
  ArrivedFrame current_;
  bool currentHasSlice_ = false;
  std::deque<Chunk> chunks_;  // from the one holding current_'s first byte on
  std::vector<ArrivedFrame> frames_;
};

}  // namespace sky::compare
