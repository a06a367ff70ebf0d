// A picture gone still is refined below the quantiser floor by a few frames
// of x264's least quantiser, and costs nothing after; moving pictures stay
// at the floor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "x264_stream_fixture.h"

namespace sky {
namespace {

constexpr Size kSize{320, 240};
constexpr uint64_t kFrameNs = 33'333'333;
constexpr uint64_t kRefreshNs = 200'000'000;

// Sharp dark strokes on a light page, like text, scrolled by `variant`.
void paint(PixelBuffer& f, int variant) {
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      const int px = x + 3 * variant, py = y + variant;
      const bool stroke = (px * 7 + (py / 2) * 13) % 11 < 3 && py % 12 < 9;
      f.planeY[y * f.strideY + x] = stroke ? 30 : 235;
    }
  }
  for (int y = 0; y < f.height / 2; ++y) {
    for (int x = 0; x < f.width; ++x) f.planeUV[y * f.strideUV + x] = 128;
  }
}

struct Input {
  int variant = 0;
  ChangedArea changed;
  bool forceKey = false;
  uint64_t timeNs = 0;
};

// A key frame, `moving` frames at 30 fps, then `refreshes` refresh offers
// of the last picture.
std::vector<Input> movingThenStill(int moving, int refreshes) {
  std::vector<Input> inputs{{.changed = ChangedArea::whole(), .forceKey = true}};
  for (int i = 1; i <= moving; ++i) {
    inputs.push_back({.variant = i, .changed = ChangedArea::whole(), .timeNs = i * kFrameNs});
  }
  for (int k = 1; k <= refreshes; ++k) {
    inputs.push_back({.variant = moving, .timeNs = moving * kFrameNs + k * kRefreshNs});
  }
  return inputs;
}

void feed(test::StepRun& run, const std::vector<Input>& inputs) {
  for (const Input& in : inputs) {
    PixelBufferRef frame = run.frame();
    paint(*frame, in.variant);
    run.encode(*frame, in.changed, in.forceKey, in.timeNs);
  }
}

// One thread, so that every run codes the same bytes, and the limited-range
// flag, so that FFmpeg hands the planes over unconverted (the flag changes
// no coded sample).
void steady(x264_param_t& p) {
  p.i_threads = 1;
  p.vui.b_fullrange = 0;
}

bool refining(const test::Frame& f) {
  return !f.skipPicture && f.quantiser == kX264RefineQuantiser;
}

// PSNR of the luma of decoded picture `index` against the input's picture.
double lumaPsnr(const test::Decoded& d, size_t index, int variant) {
  PixelBufferPool pool(kSize.width, kSize.height, 1);
  PixelBufferRef source = pool.acquire();
  paint(*source, variant);
  const uint8_t* decoded = d.pictures.data() + index * test::pictureBytes(kSize);
  double sum = 0;
  for (int y = 0; y < kSize.height; ++y) {
    for (int x = 0; x < kSize.width; ++x) {
      const double e =
          double(decoded[y * kSize.width + x]) - source->planeY[y * source->strideY + x];
      sum += e * e;
    }
  }
  const double mse = sum / (double(kSize.width) * kSize.height);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Where the refinement starts and how long it runs: the frames from `from`
// on, as "r" (refining), "s" (skip picture), "f" (x264 at or above the floor).
std::string shape(const std::vector<test::Frame>& frames, size_t from) {
  std::string s;
  for (size_t i = from; i < frames.size(); ++i) {
    s += frames[i].skipPicture ? 's' : refining(frames[i]) ? 'r' : 'f';
  }
  return s;
}

TEST(X264RefinementTest, AStillPictureIsRefinedByItsFirstUnchangedFramesThenCostsNothing) {
  constexpr int kMoving = 20, kRefreshes = 10;
  const std::vector<Input> inputs = movingThenStill(kMoving, kRefreshes);
  test::StepRun run(test::stepConfig(kSize), {}, steady);
  // The same step with x264's own least at the floor: no refinement.
  test::StepRun floorOnly(test::stepConfig(kSize), {}, [](x264_param_t& p) {
    steady(p);
    p.rc.i_qp_min = kX264MinQuantiser;
  });
  // And without a floor at all: x264 refines every frame as far as its rate goes.
  test::StepRun noFloor(test::stepConfig(kSize), {.quantiserFloor = 0}, steady);
  feed(run, inputs);
  feed(floorOnly, inputs);
  feed(noFloor, inputs);
  const auto& frames = run.frames();
  ASSERT_EQ(frames.size(), inputs.size());

  // Moving: once x264 came down to the floor, no frame goes below it.
  for (size_t i = 2; i <= kMoving; ++i) {
    SCOPED_TRACE("moving frame " + std::to_string(i));
    EXPECT_FALSE(frames[i].skipPicture);
    if (frames[i - 1].quantiser <= kX264MinQuantiser) {
      EXPECT_GE(frames[i].quantiser, kX264MinQuantiser);
    }
  }
  EXPECT_LE(frames[kMoving].quantiser, kX264MinQuantiser) << "the rate allows the floor";

  // Still: the first refresh offer at the floor (a blinking caret would have
  // changed again by the next), then refining frames, at most the bound,
  // then the floor and skip pictures, and no refinement again.
  const std::string still = shape(frames, kMoving + 1);
  EXPECT_EQ(still.substr(0, 2), "fr") << still;
  const size_t refined = still.find_first_not_of('r', 1);
  EXPECT_LE(refined, size_t(1 + kX264RefineFrames)) << still;
  EXPECT_EQ(still.find('r', refined), std::string::npos) << still;
  EXPECT_EQ(still.back(), 's') << still;
  for (const test::Frame& f : floorOnly.frames()) EXPECT_NE(f.quantiser, kX264RefineQuantiser);

  const test::Decoded decoded = test::decodeStrictly(run.stream());
  const test::Decoded atFloor = test::decodeStrictly(floorOnly.stream());
  ASSERT_TRUE(decoded.ok) << decoded.errors;
  ASSERT_TRUE(atFloor.ok) << atFloor.errors;
  ASSERT_EQ(decoded.pictures.size(), inputs.size() * test::pictureBytes(kSize));
  ASSERT_EQ(atFloor.pictures.size(), decoded.pictures.size());
  const size_t last = inputs.size() - 1;
  const double sharp = lumaPsnr(decoded, last, kMoving);
  const double floorPsnr = lumaPsnr(atFloor, last, kMoving);
  EXPECT_GT(sharp, floorPsnr + 3) << "refined " << sharp << " dB, at the floor " << floorPsnr;
  // One second of refresh offers after going still: as sharp as without a
  // floor, within 0.3 dB.
  const test::Decoded unfloored = test::decodeStrictly(noFloor.stream());
  ASSERT_EQ(unfloored.pictures.size(), decoded.pictures.size());
  const double afterOneSecond = lumaPsnr(decoded, kMoving + 5, kMoving);
  const double unflooredAfterOneSecond = lumaPsnr(unfloored, kMoving + 5, kMoving);
  EXPECT_GT(afterOneSecond, unflooredAfterOneSecond - 0.3)
      << "without a floor " << unflooredAfterOneSecond << " dB";
}

// After the refinement: a change goes back to the floor, and a key frame of
// the refined picture keeps the refinement in itself.
TEST(X264RefinementTest, AChangeReturnsToTheFloorAndAKeyFrameKeepsTheRefinement) {
  std::vector<Input> inputs = movingThenStill(10, 10);
  const uint64_t end = inputs.back().timeNs;
  const size_t changedAt = inputs.size();
  inputs.push_back({.variant = 11, .changed = ChangedArea::whole(), .timeNs = end + kFrameNs});
  for (int k = 1; k <= 18; ++k) {
    inputs.push_back(
        {.variant = 11, .forceKey = k == 10, .timeNs = end + kFrameNs + k * kRefreshNs});
  }
  // No key frames by time: the one asked for is the only one after the first.
  H264Config config = test::stepConfig(kSize);
  config.keyIntervalSeconds = 10;
  test::StepRun run(config, {}, steady);
  feed(run, inputs);
  const auto& frames = run.frames();
  ASSERT_EQ(frames.size(), inputs.size());

  EXPECT_EQ(shape(frames, 11).substr(0, 2), "fr") << "the second still refresh refines";
  EXPECT_GE(frames[changedAt].quantiser, kX264MinQuantiser) << "a change is coded at the floor";
  const std::string after = shape(frames, changedAt + 1);
  EXPECT_EQ(after.substr(0, 2), "fr") << after;
  const size_t keyAt = changedAt + 10;
  EXPECT_EQ(after[keyAt - changedAt - 2], 's') << "refined before the key frame: " << after;
  EXPECT_TRUE(frames[keyAt].key);
  // The frames after it refine only what x264's buffer held back of it:
  // fewer than the refinement after the change took, then skip pictures.
  const std::string afterKey = after.substr(keyAt - changedAt);
  const auto refinements = [](const std::string& s) { return std::count(s.begin(), s.end(), 'r'); };
  EXPECT_LT(refinements(afterKey), refinements(after.substr(0, keyAt - changedAt))) << after;
  EXPECT_EQ(after.back(), 's') << after;
  const test::Decoded decoded = test::decodeStrictly(run.stream());
  ASSERT_TRUE(decoded.ok) << decoded.errors;
  ASSERT_EQ(decoded.pictures.size(), inputs.size() * test::pictureBytes(kSize));
  // The key frame itself keeps the refinement.
  const double beforeKey = lumaPsnr(decoded, keyAt - 1, 11);
  EXPECT_GT(lumaPsnr(decoded, keyAt, 11), beforeKey - 0.3) << "before it " << beforeKey << " dB";
  // One second after the key frame: as sharp as without a floor, within 0.3 dB.
  test::StepRun noFloor(config, {.quantiserFloor = 0}, steady);
  feed(noFloor, inputs);
  const test::Decoded unfloored = test::decodeStrictly(noFloor.stream());
  ASSERT_EQ(unfloored.pictures.size(), decoded.pictures.size());
  const double afterOneSecond = lumaPsnr(decoded, keyAt + 5, 11);
  const double unflooredAfterOneSecond = lumaPsnr(unfloored, keyAt + 5, 11);
  EXPECT_GT(afterOneSecond, unflooredAfterOneSecond - 0.3)
      << "without a floor " << unflooredAfterOneSecond << " dB";
}

// Feeds `inputs` with a grey `square` over the picture where `shown(i)`.
void feedWithSquare(test::StepRun& run, const std::vector<Input>& inputs, Rect square,
                    const std::function<bool(size_t)>& shown) {
  for (size_t i = 0; i < inputs.size(); ++i) {
    PixelBufferRef frame = run.frame();
    paint(*frame, inputs[i].variant);
    if (shown(i)) {
      for (int y = square.y; y < square.y + square.height; ++y) {
        for (int x = square.x; x < square.x + square.width; ++x)
          frame->planeY[y * frame->strideY + x] = 128;
      }
    }
    run.encode(*frame, inputs[i].changed, inputs[i].forceKey, inputs[i].timeNs);
  }
}

// A square toggled on a refined picture: the frames that refine it again
// refine the square alone, at a small part of what the whole picture cost.
TEST(X264RefinementTest, AfterASmallChangeOnlyTheChangeIsRefinedAgain) {
  std::vector<Input> inputs = movingThenStill(10, 10);
  const uint64_t end = inputs.back().timeNs;
  const size_t squareAt = inputs.size();
  const Rect square{.x = 64, .y = 64, .width = 16, .height = 16};
  inputs.push_back({.variant = 10, .changed = ChangedArea::of(square), .timeNs = end + kFrameNs});
  for (int k = 1; k <= 5; ++k) {
    inputs.push_back({.variant = 10, .timeNs = end + kFrameNs + k * kRefreshNs});
  }
  H264Config config = test::stepConfig(kSize);
  config.keyIntervalSeconds = 10;
  test::StepRun run(config, {}, steady);
  feedWithSquare(run, inputs, square, [&](size_t i) { return i >= squareAt; });
  const auto& frames = run.frames();
  ASSERT_EQ(frames.size(), inputs.size());
  ASSERT_TRUE(refining(frames[12])) << "the second still refresh refines the whole picture";
  EXPECT_EQ(shape(frames, 11).substr(0, squareAt - 11).back(), 's') << shape(frames, 11);
  ASSERT_TRUE(refining(frames[squareAt + 2])) << shape(frames, squareAt);
  EXPECT_LT(frames[squareAt + 2].annexB.size() * 20, frames[12].annexB.size())
      << "the square's refinement " << frames[squareAt + 2].annexB.size()
      << " bytes, the picture's " << frames[12].annexB.size();
  EXPECT_EQ(frames.back().skipPicture, true) << shape(frames, squareAt);
  const test::Decoded decoded = test::decodeStrictly(run.stream());
  EXPECT_TRUE(decoded.ok) << decoded.errors;
}

// A caret blinking every 250 ms on a refined picture, a refresh offer
// between its blinks: its frames stay at the floor, never refined.
TEST(X264RefinementTest, ABlinkingCaretIsNeverRefined) {
  std::vector<Input> inputs = movingThenStill(10, 10);
  const uint64_t end = inputs.back().timeNs;
  const size_t blinksAt = inputs.size();
  const Rect caret{.x = 64, .y = 64, .width = 2, .height = 16};
  constexpr uint64_t kBlinkNs = 250'000'000;
  for (uint64_t k = 1; k <= 8; ++k) {
    inputs.push_back(
        {.variant = 10, .changed = ChangedArea::of(caret), .timeNs = end + k * kBlinkNs});
    inputs.push_back({.variant = 10, .timeNs = end + k * kBlinkNs + kRefreshNs});
  }
  H264Config config = test::stepConfig(kSize);
  config.keyIntervalSeconds = 10;
  test::StepRun run(config, {}, steady);
  feedWithSquare(run, inputs, caret,
                 [&](size_t i) { return i >= blinksAt && (i - blinksAt) / 2 % 2 == 0; });
  const auto& frames = run.frames();
  ASSERT_EQ(frames.size(), inputs.size());
  EXPECT_EQ(shape(frames, 11).substr(0, blinksAt - 11).back(), 's') << shape(frames, 11);
  const std::string blinking = shape(frames, blinksAt);
  EXPECT_EQ(blinking.find('r'), std::string::npos) << blinking;
  EXPECT_TRUE(test::decodeStrictly(run.stream()).ok);
}

// Soft texture hides the floor's error: a gradient gone still is left as the
// floor coded it, and costs skip pictures from the start.
TEST(X264RefinementTest, ASoftGradientGoneStillIsNotRefined) {
  const std::vector<Input> inputs = movingThenStill(10, 10);
  H264Config config = test::stepConfig(kSize);
  config.keyIntervalSeconds = 10;
  test::StepRun run(config, {}, steady);
  for (const Input& in : inputs) {
    PixelBufferRef f = run.frame();
    for (int y = 0; y < f->height; ++y) {
      for (int x = 0; x < f->width; ++x) {
        f->planeY[y * f->strideY + x] = uint8_t(40 + (x + 2 * y + 5 * in.variant) / 5);
      }
    }
    for (int y = 0; y < f->height / 2; ++y) {
      for (int x = 0; x < f->width; ++x) f->planeUV[y * f->strideUV + x] = uint8_t(100 + x / 8);
    }
    run.encode(*f, in.changed, in.forceKey, in.timeNs);
  }
  const auto& frames = run.frames();
  ASSERT_EQ(frames.size(), inputs.size());
  ASSERT_LE(frames[10].quantiser, kX264MinQuantiser) << "the moving gradient reached the floor";
  const std::string still = shape(frames, 11);
  EXPECT_EQ(still.find('r'), std::string::npos) << still;
  EXPECT_EQ(still.back(), 's') << still;
  EXPECT_TRUE(test::decodeStrictly(run.stream()).ok);
}

}  // namespace
}  // namespace sky
