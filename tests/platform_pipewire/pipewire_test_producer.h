#pragma once
// A PipeWire video source of the tests' own, so that what consumes a
// compositor's screen cast is tested without a compositor: a private PipeWire
// daemon (no session manager), and on it a driver stream with a thread loop
// of its own whose memfd buffers carry the pictures, damage and cursor
// metadata a test sends, when it sends them. With no session manager to link
// streams, it links each video input that appears on the daemon to itself.
//
//   auto producer = PipeWireTestProducer::start({.size = {320, 180}});
//   auto stream = makePipeWireScreenStream(-1, producer->node(), config, observer, queue);
//   stream->start(...);                    // linked by the producer
//   ASSERT_TRUE(producer->waitStreaming());
//   producer->send({.pixels = picture, .damage = std::vector<Rect>{{0, 0, 8, 8}}});
//
// start() points this process's default PipeWire remote at the private
// daemon (PIPEWIRE_RUNTIME_DIR), so that consumers opened with -1 reach it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/geometry.h"

namespace sky::test {

struct ProducerOptions {
  Size size{320, 180};
  bool rgbx = false;         // RGBx pictures instead of BGRx
  bool offerDamage = true;   // SPA_META_VideoDamage offered (mutter 43 offers none)
  int32_t mostBuffers = 16;  // offered as a range of 2 to this, as mutter does
};

struct CursorUpdate {
  int32_t x = 0, y = 0;
  // RGBA, `width` x `height`, hotspot at (hotX, hotY); none: position only.
  std::optional<std::vector<uint8_t>> rgba;
  uint32_t width = 0, height = 0;
  int32_t hotX = 0, hotY = 0;
};

struct ProducedPicture {
  // In the stream's pixel order, rows of size.width * 4 bytes; empty: a
  // buffer without pixels (a cursor-only update).
  std::vector<uint8_t> pixels;
  // The damage rectangles sent with it (when damage is negotiated); no
  // value: one rectangle of the whole picture.
  std::optional<std::vector<Rect>> damage;
  std::optional<CursorUpdate> cursor;
};

class PipeWireTestProducer {
 public:
  // Null, with a test failure added, when the daemon or the stream cannot start.
  static std::unique_ptr<PipeWireTestProducer> start(ProducerOptions options);
  ~PipeWireTestProducer();
  PipeWireTestProducer(const PipeWireTestProducer&) = delete;
  PipeWireTestProducer& operator=(const PipeWireTestProducer&) = delete;

  uint32_t node() const;
  // Until a consumer is linked and the stream streams.
  bool waitStreaming(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Sends one buffer. False when no buffer is free (every one is still
  // with the consumer) or the stream does not stream.
  bool send(ProducedPicture picture);
  // Buffers the stream was given to fill (the count the link agreed).
  size_t bufferCount() const;

  struct State;
  explicit PipeWireTestProducer(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

}  // namespace sky::test
