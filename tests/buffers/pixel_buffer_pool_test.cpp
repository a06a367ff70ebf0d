#include "encode/pixel_buffer_pool.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace sky {
namespace {

TEST(PixelBufferPoolTest, HandsOutEachBufferOnceUntilItIsReleased) {
  PixelBufferPool pool(64, 32, 3);
  std::vector<PixelBufferRef> held;
  std::set<const uint8_t*> planes;
  for (int i = 0; i < 3; ++i) {
    PixelBufferRef buffer = pool.acquire();
    ASSERT_NE(buffer, nullptr);
    planes.insert(buffer->planeY);
    held.push_back(buffer);
  }
  EXPECT_EQ(planes.size(), 3u);
  EXPECT_EQ(pool.acquire(), nullptr) << "every buffer is held";

  // A second reference (the encoder's beside `latest`) keeps the buffer held.
  PixelBufferRef second = held[1];
  const uint8_t* secondPlane = second->planeY;
  held[1].reset();
  EXPECT_EQ(pool.acquire(), nullptr);

  second.reset();
  PixelBufferRef again = pool.acquire();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->planeY, secondPlane);
  EXPECT_EQ(pool.slotOf(*again), pool.slotOf(*held[0]).value() + 1);
}

TEST(PixelBufferPoolTest, BuffersStartBlackInFullRangeNv12) {
  PixelBufferPool pool(6, 4, 1);
  PixelBufferRef buffer = pool.acquire();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->width, 6);
  EXPECT_EQ(buffer->height, 4);
  EXPECT_GE(buffer->strideY, 6u);
  EXPECT_GE(buffer->strideUV, 6u);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) EXPECT_EQ(buffer->planeY[y * buffer->strideY + x], 0);
  }
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 6; ++x) EXPECT_EQ(buffer->planeUV[y * buffer->strideUV + x], 128);
  }
  // The chroma plane does not overlap the luma rows.
  EXPECT_GE(buffer->planeUV, buffer->planeY + 4 * buffer->strideY);
}

TEST(PixelBufferPoolTest, BufferOutlivesThePoolAndReleasesOnAnotherThread) {
  PixelBufferRef survivor;
  {
    PixelBufferPool pool(16, 16, 2);
    survivor = pool.acquire();
    PixelBufferRef other = pool.acquire();
    // Released by the "encoder" thread while the "grabber" acquires.
    std::thread releaser([held = std::move(other)]() mutable { held.reset(); });
    PixelBufferRef reacquired;
    while (!reacquired) reacquired = pool.acquire();
    releaser.join();
    EXPECT_EQ(pool.freeCount(), 0u);
  }
  // Memory stays valid past the pool; the sanitizer builds check this write.
  survivor->planeY[0] = 7;
  EXPECT_EQ(survivor->planeY[0], 7);
  EXPECT_EQ(PixelBufferPool(2, 2, 1).slotOf(*survivor), std::nullopt);
}

}  // namespace
}  // namespace sky
