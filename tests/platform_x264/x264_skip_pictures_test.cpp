// The step's own skip pictures in x264's stream: FFmpeg, checking strictly,
// decodes the mixed stream to the pictures of an x264-only stream of the
// same frames, and key frames and rates behave as they do without them.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "x264_stream_fixture.h"

namespace sky {
namespace {

using test::Bytes;
constexpr Size kSize{320, 240};
constexpr uint64_t kRefreshNs = 200'000'000;  // a still screen's refresh offers
constexpr Rect kSquare{.x = 96, .y = 64, .width = 32, .height = 32};

// A desktop-like picture: a soft gradient, a few sharp panels, and for
// `variant` > 0 a panel that moves with it.
void paint(PixelBuffer& f, int variant, bool square) {
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      uint8_t v = uint8_t(40 + (x + 2 * y) / 4);
      if (x >= 20 && x < 140 && y >= 150 && y < 220) v = uint8_t((x / 3 + y / 5) % 2 ? 230 : 30);
      const int moving = 4 * variant;
      if (variant > 0 && x >= 180 + moving % 100 && x < 220 + moving % 100 && y >= 20 && y < 60) {
        v = 200;
      }
      if (square && x >= kSquare.x && x < kSquare.x + kSquare.width && y >= kSquare.y &&
          y < kSquare.y + kSquare.height) {
        v = 255;
      }
      f.planeY[y * f.strideY + x] = v;
    }
  }
  for (int y = 0; y < f.height / 2; ++y) {
    for (int x = 0; x < f.width; ++x)
      f.planeUV[y * f.strideUV + x] = uint8_t(128 + (x % 7) - y % 5);
  }
}

struct Input {
  int variant = 0;
  bool square = false;
  ChangedArea changed;
  bool forceKey = false;
  uint64_t timeNs = 0;
  std::optional<int64_t> bitrate;  // set just before this frame
};

struct Runs {
  test::StepRun mixed;
  test::StepRun x264Only;
};

void feed(test::StepRun& run, const std::vector<Input>& inputs) {
  for (const Input& in : inputs) {
    PixelBufferRef frame = run.frame();
    paint(*frame, in.variant, in.square);
    if (in.bitrate) run.setBitrate(*in.bitrate);
    run.encode(*frame, in.changed, in.forceKey, in.timeNs);
  }
}

std::vector<bool> keys(const test::StepRun& run) {
  std::vector<bool> k;
  for (const auto& f : run.frames()) k.push_back(f.key);
  return k;
}

// The first frame a key frame, then frames `refreshNs` apart.
std::vector<Input> still(int count, uint64_t refreshNs = kRefreshNs) {
  std::vector<Input> inputs;
  for (int i = 0; i < count; ++i) {
    inputs.push_back({.changed = i == 0 ? ChangedArea::whole() : ChangedArea(),
                      .forceKey = i == 0,
                      .timeNs = uint64_t(i) * refreshNs});
  }
  return inputs;
}

std::vector<Input> blink() {
  std::vector<Input> inputs = still(1);
  bool on = false;
  for (int i = 1; i < 60; ++i) {
    const bool toggles = i % 6 == 0;
    on = on != toggles;
    inputs.push_back({.square = on,
                      .changed = toggles ? ChangedArea::of(kSquare) : ChangedArea(),
                      .timeNs = uint64_t(i) * 33'333'333});
  }
  return inputs;
}

std::vector<Input> stillThenMove() {
  std::vector<Input> inputs = still(12);
  const uint64_t start = inputs.back().timeNs;
  for (int i = 1; i <= 20; ++i) {
    inputs.push_back({.variant = i,
                      .changed = ChangedArea::whole(),
                      .timeNs = start + uint64_t(i) * 33'333'333});
  }
  // Still again on the last picture, then a key frame asked for in the run.
  for (int i = 1; i <= 10; ++i) {
    inputs.push_back({.variant = 20,
                      .forceKey = i == 6,
                      .timeNs = start + 20 * 33'333'333 + uint64_t(i) * kRefreshNs});
  }
  return inputs;
}

TEST(X264SkipPicturesTest, MixedStreamsDecodeStrictlyToTheX264OnlyPictures) {
  struct Case {
    const char* name;
    std::vector<Input> inputs;
  };
  const Case cases[] = {
      {.name = "still for 8 s (key frames at 3 s and 6 s)", .inputs = still(41)},
      {.name = "a blinking square", .inputs = blink()},
      {.name = "still, moving, still with a key frame asked for", .inputs = stillThenMove()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runs runs{test::StepRun(test::stepConfig(kSize), {.writeSkipPictures = true}),
              test::StepRun(test::stepConfig(kSize), {.writeSkipPictures = false})};
    feed(runs.mixed, c.inputs);
    feed(runs.x264Only, c.inputs);
    ASSERT_EQ(runs.mixed.frames().size(), c.inputs.size());
    ASSERT_EQ(runs.x264Only.frames().size(), c.inputs.size());
    EXPECT_GT(runs.mixed.skipPictures(), c.inputs.size() / 4);
    EXPECT_EQ(runs.x264Only.skipPictures(), 0u);
    EXPECT_EQ(keys(runs.mixed), keys(runs.x264Only));

    const test::Decoded mixed = test::decodeStrictly(runs.mixed.stream());
    const test::Decoded x264Only = test::decodeStrictly(runs.x264Only.stream());
    EXPECT_TRUE(mixed.ok) << mixed.errors;
    EXPECT_TRUE(x264Only.ok) << x264Only.errors;
    ASSERT_EQ(mixed.pictures.size(), c.inputs.size() * test::pictureBytes(kSize));
    EXPECT_TRUE(mixed.pictures == x264Only.pictures);
  }
}

}  // namespace
}  // namespace sky
