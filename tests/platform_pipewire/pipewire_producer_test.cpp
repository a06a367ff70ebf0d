// PipeWire's frame path end to end, without a compositor: the tests' own
// producer (a driver stream on a private PipeWire daemon) sends pictures,
// damage and cursor metadata; PipeWireScreenStream and PipeWireCursorStream
// consume them as they would a compositor's screen cast.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>

#include "encode/pixel_buffer_pool.h"
#include "platform/pipewire/pipewire_cursor_stream.h"
#include "platform/pipewire/pipewire_screen_stream.h"
#include "platform/yuv/letterbox_converter.h"
#include "platform_pipewire/pipewire_test_producer.h"
#include "runtime/serial_queue.h"

namespace sky {
namespace {

using namespace std::chrono_literals;
using test::PipeWireTestProducer;
using test::ProducedPicture;

constexpr Size kSize{320, 180};

struct Frame {
  std::vector<uint8_t> luma, chroma;
  ChangedArea changed;
};

class FrameCollector final : public ScreenStreamObserver {
 public:
  void onFrame(ScreenFrame frame) override {
    const PixelBuffer& b = *frame.buffer;
    Frame f{.changed = frame.changed};
    for (int32_t y = 0; y < b.height; ++y) {
      f.luma.insert(f.luma.end(), b.planeY + y * b.strideY, b.planeY + y * b.strideY + b.width);
    }
    for (int32_t y = 0; y < b.height / 2; ++y) {
      f.chroma.insert(f.chroma.end(), b.planeUV + y * b.strideUV,
                      b.planeUV + y * b.strideUV + b.width);
    }
    std::lock_guard lock(mutex_);
    frames_.push_back(std::move(f));
    arrived_.notify_all();
  }
  void onStreamStopped(const Error&) override {}
  // The next frame, in order; none within `limit`.
  std::optional<Frame> next(std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, limit, [&] { return !frames_.empty(); })) return std::nullopt;
    Frame f = std::move(frames_.front());
    frames_.pop_front();
    return f;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Frame> frames_;
};

// The frame a picture must become: converted whole, by the shared converter.
Frame expectedFrame(const std::vector<uint8_t>& pixels, bool rgbx) {
  PixelBufferPool pool(kSize.width, kSize.height, 1);
  PixelBufferRef b = pool.acquire();
  LetterboxConverter().convert({pixels.data(), kSize.width, kSize.height, size_t(kSize.width) * 4,
                                rgbx ? PixelOrder::kRgbx : PixelOrder::kBgrx},
                               *b);
  FrameCollector c;
  c.onFrame(ScreenFrame{.buffer = b});
  return *c.next(0ms);
}

std::vector<uint8_t> noise(std::mt19937& random) {
  std::vector<uint8_t> pixels(size_t(kSize.width) * kSize.height * 4);
  for (uint8_t& byte : pixels) byte = uint8_t(random());
  return pixels;
}

void repaint(std::mt19937& random, std::vector<uint8_t>& pixels, const Rect& r) {
  for (int y = r.y; y < r.y + r.height; ++y) {
    for (int x = r.x; x < r.x + r.width; ++x) {
      for (int i = 0; i < 4; ++i) pixels[(size_t(y) * kSize.width + x) * 4 + i] = uint8_t(random());
    }
  }
}

struct Consumer {
  explicit Consumer(const PipeWireTestProducer& producer) : node(producer.node()) {}
  // Opens the stream on the producer's node: running, or why not.
  Result<> start() {
    auto opened = openPipeWireScreenStream(-1, node, {.size = kSize, .fps = 60, .poolDepth = 4},
                                           frames, queue);
    if (!opened) return opened.error();
    stream = std::move(opened).value();
    return {};
  }
  const uint32_t node;
  SerialQueue queue{"test.pipewire"};
  FrameCollector frames;
  std::unique_ptr<ScreenStream> stream;  // goes first: nothing is delivered after it
};

// The first picture, sent until it arrives: the producer streams as soon as
// it is linked, a moment before the consumer's node runs, and a buffer sent
// in that moment is lost. Sent again it says that nothing changed (no damage,
// the same pixels), so only one frame comes of it.
std::optional<Frame> firstFrame(PipeWireTestProducer& producer, Consumer& consumer,
                                const std::vector<uint8_t>& pixels) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!producer.send({.pixels = pixels, .damage = std::vector<Rect>{}})) return std::nullopt;
    if (auto frame = consumer.frames.next(50ms)) return frame;
  }
  return std::nullopt;
}

TEST(PipeWireProducerTest, DamageGivesAFrameThatCoversItAndLittleMore) {
  for (const bool rgbx : {false, true}) {
    SCOPED_TRACE(rgbx ? "RGBx" : "BGRx");
    auto producer = PipeWireTestProducer::start({.size = kSize, .rgbx = rgbx});
    ASSERT_TRUE(producer);
    Consumer consumer(*producer);
    ASSERT_TRUE(consumer.start());
    ASSERT_TRUE(producer->waitStreaming());
    EXPECT_GE(producer->bufferCount(), 3u) << "the consumer asks for 3 to 4 of the offered 16";
    EXPECT_LE(producer->bufferCount(), 4u);

    std::mt19937 random(1);
    auto pixels = noise(random);
    auto first = firstFrame(*producer, consumer, pixels);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->changed.isWhole()) << "the first frame, though its damage says nothing";
    EXPECT_EQ(first->luma, expectedFrame(pixels, rgbx).luma);

    repaint(random, pixels, {101, 51, 20, 9});
    ASSERT_TRUE(producer->send({.pixels = pixels, .damage = std::vector<Rect>{{101, 51, 20, 9}}}));
    auto damaged = consumer.frames.next();
    ASSERT_TRUE(damaged);
    EXPECT_EQ(damaged->changed, ChangedArea::of({100, 50, 22, 10})) << "to even edges";
    const Frame want = expectedFrame(pixels, rgbx);
    EXPECT_EQ(damaged->luma, want.luma);
    EXPECT_EQ(damaged->chroma, want.chroma);

    // Damage that says nothing changed gives no frame: the next frame is
    // the picture after it.
    ASSERT_TRUE(producer->send({.pixels = pixels, .damage = std::vector<Rect>{}}));
    repaint(random, pixels, {0, 100, 8, 8});
    ASSERT_TRUE(producer->send({.pixels = pixels, .damage = std::vector<Rect>{{0, 100, 8, 8}}}));
    auto after = consumer.frames.next();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->changed, ChangedArea::of({0, 100, 8, 8}));
    EXPECT_EQ(after->luma, expectedFrame(pixels, rgbx).luma);
  }
}

TEST(PipeWireProducerTest, WithoutDamageRowHashesTellWhatChanged) {
  auto producer = PipeWireTestProducer::start({.size = kSize, .offerDamage = false});
  ASSERT_TRUE(producer);
  Consumer consumer(*producer);
  ASSERT_TRUE(consumer.start());
  ASSERT_TRUE(producer->waitStreaming());

  std::mt19937 random(2);
  auto pixels = noise(random);
  auto first = firstFrame(*producer, consumer, pixels);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->changed.isWhole());

  // The same picture again, and a buffer without pixels: no frame.
  ASSERT_TRUE(producer->send({.pixels = pixels}));
  ASSERT_TRUE(producer->send({}));
  repaint(random, pixels, {130, 20, 5, 5});
  ASSERT_TRUE(producer->send({.pixels = pixels}));
  auto changed = consumer.frames.next();
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->changed, ChangedArea::of({128, 20, 64, 6})) << "rows, and 64-pixel pieces";
  EXPECT_EQ(changed->luma, expectedFrame(pixels, false).luma);
}

TEST(PipeWireProducerTest, CursorMetadataReachesTheCursorStream) {
  auto producer = PipeWireTestProducer::start({.size = kSize});
  ASSERT_TRUE(producer);
  auto cursor = PipeWireCursorStream::open(producer->node());
  ASSERT_TRUE(cursor);
  ASSERT_TRUE(producer->waitStreaming());
  EXPECT_EQ(cursor->pointerPlacedAt(), 0u);
  EXPECT_FALSE(cursor->latest());

  // Opaque red, 2x2, hotspot (1, 0), in a buffer without pixels.
  const std::vector<uint8_t> red = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
  ASSERT_TRUE(
      producer->send({.cursor = test::CursorUpdate{
                          .x = 10, .y = 20, .rgba = red, .width = 2, .height = 2, .hotX = 1}}));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!cursor->latest() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  auto bitmap = cursor->latest();
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->width, 2u);
  EXPECT_EQ(bitmap->height, 2u);
  EXPECT_EQ(bitmap->hotX, 1);
  ASSERT_TRUE(bitmap->argb);
  EXPECT_EQ(bitmap->argb->at(0), 0xffff0000u);
  EXPECT_NE(cursor->pointerPlacedAt(), 0u);
}

}  // namespace
}  // namespace sky
