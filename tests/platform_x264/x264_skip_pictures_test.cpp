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

// A desktop-like picture: a soft gradient and a sharp textured panel that
// moves with `variant`.
// With `noise`, the panel is new noise in every variant: costly to code.
void paint(PixelBuffer& f, int variant, bool square, bool noise = false) {
  const int shift = 5 * variant;
  uint32_t seed = 7u + uint32_t(variant) * 7919u;
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      uint8_t v = uint8_t(40 + (x + 2 * y) / 4);
      const int px = x - shift, py = y - variant;
      if (px >= 20 && px < 200 && py >= 120 && py < 220) {
        v = uint8_t(((px * px) / 7 + (py * 3) / 2) % 5 < 2 ? 230 : 30);
        if (noise) {
          seed = seed * 1664525u + 1013904223u;
          v = uint8_t(seed >> 24);
        }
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
  bool noise = false;
  ChangedArea changed;
  bool forceKey = false;
  uint64_t timeNs = 0;
  std::optional<int64_t> bitrate;  // set just before this frame
};

// x264's slice threads share out the rate control as they run, so two runs
// of the same frames may differ; with one thread they do not.
void oneThread(x264_param_t& p) { p.i_threads = 1; }

struct Runs {
  test::StepRun mixed;
  test::StepRun x264Only;
  test::StepRun mixedSliced;  // as the sessions run: four slices a frame
};

void feed(test::StepRun& run, const std::vector<Input>& inputs) {
  for (const Input& in : inputs) {
    PixelBufferRef frame = run.frame();
    paint(*frame, in.variant, in.square, in.noise);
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

std::vector<bool> keysAt(size_t count, std::initializer_list<size_t> at) {
  std::vector<bool> k(count, false);
  for (size_t i : at) k[i] = true;
  return k;
}

H264Config keyEveryFrames(int32_t frames) {
  H264Config config = test::stepConfig(kSize);
  config.keyIntervalFrames = frames;
  return config;
}

TEST(X264SkipPicturesTest, MixedStreamsDecodeStrictlyToTheX264OnlyPicturesWithTheSameKeyFrames) {
  struct Case {
    const char* name;
    std::vector<Input> inputs;
    std::vector<bool> keys;
    H264Config config = test::stepConfig(kSize);
    size_t fewestSkips = 10;
    // Pictures compared, from the first. x264 budgets each frame from the
    // frames it saw: skip pictures leave its buffer less full for the
    // frames after them, so where its buffer has a say (a refinement after
    // skip pictures, a key frame that keeps a refinement, a key frame at a
    // rate too low for the floor, a long run of moving frames) the two
    // streams part, and the comparison ends there. Both still decode
    // strictly, with the same key frames.
    std::optional<size_t> identicalFrames;
  };
  const Case cases[] = {
      {.name = "still for 8 s: key frames at 3 s and 6 s",
       .inputs = still(41),
       .keys = keysAt(41, {0, 15, 30}),
       .identicalFrames = 15},
      {.name = "a blinking square", .inputs = blink(), .keys = keysAt(60, {0})},
      {.name = "still, moving, still with a key frame asked for",
       .inputs = stillThenMove(),
       .keys = keysAt(42, {0, 32, 37}),
       .fewestSkips = 6,
       .identicalFrames = 30},
      {.name = "still at 30 fps: a key frame every 20 frames",
       .inputs = still(70, 33'333'333),
       .keys = keysAt(70, {0, 20, 40, 60}),
       .config = keyEveryFrames(20),
       .identicalFrames = 10},
      {.name = "still at the lowest rate: a coarse key frame that x264 refines first",
       .inputs = still(41),
       .keys = keysAt(41, {0, 15, 30}),
       .config = test::stepConfig(kSize, 300'000),
       .fewestSkips = 1,
       .identicalFrames = 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runs runs{test::StepRun(c.config, {.writeSkipPictures = true}, oneThread),
              test::StepRun(c.config, {.writeSkipPictures = false}, oneThread),
              test::StepRun(c.config, {.writeSkipPictures = true})};
    feed(runs.mixed, c.inputs);
    feed(runs.x264Only, c.inputs);
    feed(runs.mixedSliced, c.inputs);
    ASSERT_EQ(runs.mixed.frames().size(), c.inputs.size());
    ASSERT_EQ(runs.x264Only.frames().size(), c.inputs.size());
    EXPECT_GE(runs.mixed.skipPictures(), c.fewestSkips);
    EXPECT_EQ(runs.x264Only.skipPictures(), 0u);
    EXPECT_EQ(keys(runs.mixed), c.keys);
    EXPECT_EQ(keys(runs.x264Only), c.keys);

    const test::Decoded mixed = test::decodeStrictly(runs.mixed.stream());
    const test::Decoded x264Only = test::decodeStrictly(runs.x264Only.stream());
    EXPECT_TRUE(mixed.ok) << mixed.errors;
    EXPECT_TRUE(x264Only.ok) << x264Only.errors;
    ASSERT_EQ(mixed.pictures.size(), c.inputs.size() * test::pictureBytes(kSize));
    ASSERT_EQ(x264Only.pictures.size(), mixed.pictures.size());
    const size_t compared = c.identicalFrames.value_or(c.inputs.size()) * test::pictureBytes(kSize);
    EXPECT_TRUE(std::equal(mixed.pictures.begin(), mixed.pictures.begin() + long(compared),
                           x264Only.pictures.begin(), x264Only.pictures.begin() + long(compared)));

    if (c.fewestSkips > 1) {
      EXPECT_GT(runs.mixedSliced.skipPictures(), 0u);
    }
    EXPECT_EQ(keys(runs.mixedSliced), c.keys);
    const test::Decoded sliced = test::decodeStrictly(runs.mixedSliced.stream());
    EXPECT_TRUE(sliced.ok) << sliced.errors;
    EXPECT_EQ(sliced.pictures.size(), c.inputs.size() * test::pictureBytes(kSize));
  }
}

// A rate change during a run of skip pictures reaches the next frame x264
// encodes: the first moving frame after it is coded at the new rate.
TEST(X264SkipPicturesTest, ARateChangeDuringSkipPicturesTakesEffectOnTheNextX264Frame) {
  std::vector<Input> inputs = still(12);
  for (int i = 1; i <= 4; ++i) {
    inputs.push_back({.variant = i,
                      .noise = true,
                      .changed = ChangedArea::whole(),
                      .timeNs = inputs.back().timeNs + 33'333'333});
  }
  std::vector<Input> lowered = inputs;
  lowered[8].bitrate = 300'000;
  test::StepRun atRate(test::stepConfig(kSize, 1'000'000), {}, oneThread);
  test::StepRun changed(test::stepConfig(kSize, 1'000'000), {}, oneThread);
  feed(atRate, inputs);
  feed(changed, lowered);
  ASSERT_EQ(changed.frames().size(), lowered.size());
  EXPECT_GT(changed.skipPictures(), 0u);
  // Frames 12 to 15 are noise; the first of them is x264's first frame since 8.
  size_t bytesAtRate = 0, bytesChanged = 0;
  for (size_t i = 12; i < 16; ++i) {
    bytesAtRate += atRate.frames()[i].annexB.size();
    bytesChanged += changed.frames()[i].annexB.size();
  }
  EXPECT_GT(bytesAtRate, 2 * bytesChanged) << bytesAtRate << " against " << bytesChanged;
  const test::Decoded decoded = test::decodeStrictly(changed.stream());
  EXPECT_TRUE(decoded.ok) << decoded.errors;
}

}  // namespace
}  // namespace sky
