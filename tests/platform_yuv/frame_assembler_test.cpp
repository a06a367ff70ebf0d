#include "platform/yuv/frame_assembler.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <random>
#include <vector>

#include "platform_yuv/test_pictures.h"

namespace sky {
namespace {

// A source that repaints parts of its picture, fed to an assembler whose
// buffers the test holds and lets go in any order (as the encoder does). Every
// frame must equal the newest picture converted whole, and say where it
// changed: every pixel that differs from the frame before it is inside.
TEST(FrameAssemblerTest, EveryFrameIsTheNewestPictureAndSaysWhereItChanged) {
  struct Case {
    const char* name;
    int32_t sourceWidth, sourceHeight, frameWidth, frameHeight;
  };
  const Case cases[] = {
      {"same size", 160, 48, 160, 48},
      {"odd source width between bars", 150, 48, 160, 48},
      {"between bars", 160, 40, 160, 48},
      {"scaled", 240, 72, 160, 48},
  };
  std::mt19937 random(11);
  for (const bool sourceSaysWhere : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (sourceSaysWhere ? ", damage" : ", hashes"));
      auto pixels = noise(random, c.sourceWidth, c.sourceHeight);
      const SourceImage image{pixels.data(), c.sourceWidth, c.sourceHeight,
                              size_t(c.sourceWidth) * 4};
      FrameAssembler assembler({c.frameWidth, c.frameHeight}, 3);
      PixelBufferPool wholePool(c.frameWidth, c.frameHeight, 2);
      PixelBufferRef whole = wholePool.acquire(), lastWhole = wholePool.acquire();
      LetterboxConverter full;
      std::deque<PixelBufferRef> held;
      int frames = 0;
      for (int step = 0; step < 150; ++step) {
        SCOPED_TRACE(step);
        ChangedArea change;
        if (step % 50 == 17) {
          change = ChangedArea::whole();
          repaint(random, pixels, c.sourceWidth, {0, 0, c.sourceWidth, c.sourceHeight});
        } else if (step % 7 != 3) {  // and at times nothing
          for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n) {
            const Rect r = randomRect(random, c.sourceWidth, c.sourceHeight);
            repaint(random, pixels, c.sourceWidth, r);
            change.add(r);
          }
        }
        std::optional<AssembledFrame> frame =
            assembler.assemble(image, sourceSaysWhere ? std::optional(change) : std::nullopt);
        if (step > 0 && change.empty()) {
          EXPECT_FALSE(frame) << "nothing changed";
          continue;
        }
        ASSERT_TRUE(frame);
        ++frames;
        full.convert(image, *whole);
        expectSamePlanes(*frame->buffer, *whole);
        if (step == 0) {
          EXPECT_TRUE(frame->changed.isWhole());
        } else if (!frame->changed.isWhole()) {
          for (const auto& [x, y] : differences(*lastWhole, *whole)) {
            ASSERT_TRUE(frame->changed.intersects({x, y, 1, 1})) << x << "," << y << " unsaid";
          }
        }
        std::swap(whole, lastWhole);
        // Up to two frames held, let go of oldest first or newest first.
        held.push_back(std::move(frame->buffer));
        const size_t keep = random() % 3;
        while (held.size() > keep) {
          if (random() % 2) {
            held.pop_front();
          } else {
            held.pop_back();
          }
        }
      }
      EXPECT_GT(frames, 100);
    }
  }
}

// Without damage, row hashes find a small change: the rows it touches, as wide
// as the 64-pixel pieces it touches, and nothing when the picture is the same.
TEST(FrameAssemblerTest, RowHashesFindATightChange) {
  std::mt19937 random(3);
  auto pixels = noise(random, 640, 360);
  const SourceImage image{pixels.data(), 640, 360, 640 * 4};
  FrameAssembler assembler({640, 360}, 2);
  ASSERT_TRUE(assembler.assemble(image, std::nullopt));
  EXPECT_FALSE(assembler.assemble(image, std::nullopt)) << "the same picture again";

  repaint(random, pixels, 640, {300, 201, 10, 9});  // in the piece from 256
  repaint(random, pixels, 640, {10, 300, 4, 4});
  auto frame = assembler.assemble(image, std::nullopt);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->changed, ChangedArea::of({{256, 200, 64, 10}, {0, 300, 64, 4}}));
}

// Every byte of a piece counts, the tail of a piece narrower than 64 pixels
// too: one bit flipped anywhere changes its hash.
TEST(FrameAssemblerTest, EveryBitOfAPieceCounts) {
  std::mt19937 random(8);
  for (const size_t bytes : {size_t{256}, size_t{252}, size_t{4}}) {
    SCOPED_TRACE(bytes);
    std::vector<uint8_t> piece(bytes);
    for (uint8_t& b : piece) b = uint8_t(random());
    const uint64_t before = rowHash(piece.data(), bytes);
    for (size_t bit = 0; bit < bytes * 8; ++bit) {
      piece[bit / 8] ^= uint8_t(1u << (bit % 8));
      ASSERT_NE(rowHash(piece.data(), bytes), before) << "bit " << bit;
      piece[bit / 8] ^= uint8_t(1u << (bit % 8));
    }
  }
}

// A picture that comes while every buffer is held gives no frame; its change
// is in the next frame's, and that frame shows it.
TEST(FrameAssemblerTest, AChangeWithoutAFreeBufferIsCarriedIntoTheNextFrame) {
  std::mt19937 random(9);
  for (const bool sourceSaysWhere : {true, false}) {
    SCOPED_TRACE(sourceSaysWhere ? "damage" : "hashes");
    auto pixels = noise(random, 128, 64);
    const SourceImage image{pixels.data(), 128, 64, 128 * 4};
    auto damage = [&](Rect r) {
      return sourceSaysWhere ? std::optional(ChangedArea::of(r)) : std::nullopt;
    };
    FrameAssembler assembler({128, 64}, 1);
    std::optional<AssembledFrame> first = assembler.assemble(image, std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_FALSE(assembler.hasFreeBuffer());

    repaint(random, pixels, 128, {0, 0, 8, 8});
    EXPECT_FALSE(assembler.assemble(image, damage({0, 0, 8, 8}))) << "no buffer";
    first.reset();
    EXPECT_TRUE(assembler.hasFreeBuffer());
    repaint(random, pixels, 128, {64, 32, 8, 8});
    auto second = assembler.assemble(image, damage({64, 32, 8, 8}));
    ASSERT_TRUE(second);
    // Row hashes tell by 64-pixel pieces.
    const int32_t wide = sourceSaysWhere ? 8 : 64;
    EXPECT_EQ(second->changed, ChangedArea::of({{0, 0, wide, 8}, {64, 32, wide, 8}}));
    PixelBufferPool pool(128, 64, 1);
    PixelBufferRef whole = pool.acquire();
    LetterboxConverter().convert(image, *whole);
    expectSamePlanes(*second->buffer, *whole);
  }
}

// A picture of another size, or a restart, gives a frame changed whole, even
// when the source's damage says less.
TEST(FrameAssemblerTest, ANewLayoutIsWhole) {
  std::mt19937 random(4);
  auto pixels = noise(random, 128, 64);
  FrameAssembler assembler({128, 64}, 2);
  const auto small = ChangedArea::of({0, 0, 2, 2});
  ASSERT_TRUE(assembler.assemble({pixels.data(), 128, 64, 128 * 4}, small)->changed.isWhole());
  EXPECT_FALSE(assembler.assemble({pixels.data(), 128, 64, 128 * 4}, ChangedArea()));
  auto resized = assembler.assemble({pixels.data(), 64, 64, 128 * 4}, small);
  ASSERT_TRUE(resized);
  EXPECT_TRUE(resized->changed.isWhole());
  resized.reset();
  assembler.restart();
  auto restarted = assembler.assemble({pixels.data(), 64, 64, 128 * 4}, ChangedArea());
  ASSERT_TRUE(restarted);
  EXPECT_TRUE(restarted->changed.isWhole());
}

// Pictures with damage keep no row hashes: the first one without is whole,
// unless the source shows the picture before it again first.
TEST(FrameAssemblerTest, WithoutDamageAfterDamageIsWholeUnlessThePictureBeforeIsRemembered) {
  std::mt19937 random(6);
  auto pixels = noise(random, 128, 64);
  const SourceImage image{pixels.data(), 128, 64, 128 * 4};
  FrameAssembler assembler({128, 64}, 2);
  ASSERT_TRUE(assembler.assemble(image, ChangedArea()));
  repaint(random, pixels, 128, {4, 4, 2, 2});
  ASSERT_EQ(assembler.assemble(image, ChangedArea::of({4, 4, 2, 2}))->changed,
            ChangedArea::of({4, 4, 2, 2}));
  auto unknown = assembler.assemble(image, std::nullopt);
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->changed.isWhole()) << "no hashes of the picture before";
  unknown.reset();

  repaint(random, pixels, 128, {4, 4, 2, 2});
  ASSERT_TRUE(assembler.assemble(image, ChangedArea::of({4, 4, 2, 2})));
  assembler.rememberPicture(image);
  EXPECT_FALSE(assembler.assemble(image, std::nullopt)) << "the same as the one remembered";
  repaint(random, pixels, 128, {100, 40, 2, 2});
  auto found = assembler.assemble(image, std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->changed, ChangedArea::of({64, 40, 64, 2}));
}

}  // namespace
}  // namespace sky
