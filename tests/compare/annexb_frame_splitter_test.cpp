// Frames out of an Annex B stream in chunks of any size, each with the time
// its last byte arrived.
#include "compare/annexb_frame_splitter.h"

#include <gtest/gtest.h>

#include <vector>

#include "compare/capture_run.h"

namespace sky::compare {
namespace {

struct Expected {
  uint64_t offset;
  uint64_t lastByte;  // offset of the frame's last byte
  bool key;
};

// Bytes ahead of the first start code; a key frame with SPS, PPS, SEI and
// two slices (the second with first_mb_in_slice > 0: its first bit is 0);
// a frame of two slices with a trailing zero byte between them and after
// it; a last frame that only the end of the stream closes.
std::vector<uint8_t> sampleStream(std::vector<Expected>& expected) {
  std::vector<uint8_t> s = {0xff, 0xee};
  const auto nal = [&](std::vector<uint8_t> startCode, std::vector<uint8_t> unit) {
    s.insert(s.end(), startCode.begin(), startCode.end());
    s.insert(s.end(), unit.begin(), unit.end());
  };
  const std::vector<uint8_t> four = {0, 0, 0, 1}, three = {0, 0, 1};
  nal(four, {0x67, 0x64, 0x00, 0x28});  // SPS, with a zero byte inside
  nal(four, {0x68, 0xee});              // PPS
  nal(three, {0x06, 0x05, 0x01});       // SEI
  nal(four, {0x65, 0x88, 0x84, 0x21});  // IDR slice, first_mb 0
  nal(three, {0x65, 0x44, 0x33});       // IDR slice, first_mb > 0
  expected.push_back({2, s.size() - 1, true});
  const uint64_t second = s.size();
  nal(four, {0x41, 0x9a, 0x02});  // slice, first_mb 0
  s.push_back(0x00);
  nal(three, {0x41, 0x12, 0x34});
  expected.push_back({second, s.size() - 1, false});
  const uint64_t third = s.size();  // a zero ahead of a start code: the next frame's
  s.push_back(0x00);
  nal(four, {0x41, 0x80, 0x55});
  expected.push_back({third, s.size() - 1, false});
  return s;
}

TEST(AnnexBFrameSplitterTest, FramesAndArrivalOfTheirLastByteFromEverySplit) {
  std::vector<Expected> expected;
  const std::vector<uint8_t> stream = sampleStream(expected);
  for (size_t split = 0; split <= stream.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    AnnexBFrameSplitter splitter;
    splitter.feed({stream.data(), split}, 100);
    splitter.feed({stream.data() + split, stream.size() - split}, 200);
    splitter.finish();
    const auto& frames = splitter.frames();
    ASSERT_EQ(frames.size(), expected.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      EXPECT_EQ(frames[i].offset, expected[i].offset);
      EXPECT_EQ(frames[i].bytes, expected[i].lastByte - expected[i].offset + 1);
      EXPECT_EQ(frames[i].key, expected[i].key);
      // Known only once the next frame's start code is read, which may come
      // in a later chunk: the arrival is still that of its own last byte.
      EXPECT_EQ(frames[i].arrivalNs, expected[i].lastByte < split ? 100u : 200u);
    }
    EXPECT_EQ(splitter.streamBytes(), stream.size());
  }
}

TEST(AnnexBFrameSplitterTest, TheFrameStillOpenIsCompleteOnlyAtTheEnd) {
  std::vector<Expected> expected;
  const std::vector<uint8_t> stream = sampleStream(expected);
  AnnexBFrameSplitter splitter;
  splitter.feed(stream, 7);
  EXPECT_EQ(splitter.frames().size(), expected.size() - 1);
  splitter.finish();
  EXPECT_EQ(splitter.frames().size(), expected.size());
}

TEST(AnnexBFrameSplitterTest, StreamWithoutSlicesHasNoFrames) {
  AnnexBFrameSplitter splitter;
  splitter.feed(std::vector<uint8_t>{0, 0, 0, 1, 0x67, 0x64, 0, 0, 1, 0x68, 0xee}, 1);
  splitter.finish();
  EXPECT_TRUE(splitter.frames().empty());
}

TEST(FfmpegProgressTest, LastDuplicateCount) {
  struct Case {
    const char* progress;
    std::optional<uint64_t> count;
  };
  const Case cases[] = {
      {.progress = "frame=   10 fps=0.0 dup=3 drop=0 speed=1x\rframe=   70 fps=60 dup=41 drop=2\n",
       .count = 41},
      {.progress = "frame=   10 fps=0.0 q=-0.0 size=N/A speed=1x\n", .count = std::nullopt},
      {.progress = "frame= 1 dup= drop=0", .count = std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.progress);
    EXPECT_EQ(lastDuplicateCount(c.progress), c.count);
  }
}

}  // namespace
}  // namespace sky::compare
