#pragma once
// Decorators that carry each frame's buffer time, and the moments it passed
// each stage, through the capture pipeline to its video message, for the
// pipeline cases of wayland_capture_bench and stage_costs_bench:
//
//   FrameTimes times;
//   NotingScreenSource screens(platform.screenSource(), times);
//   NotingSessions sessions(platform.h264Sessions(), times);
//   ... a video message read from the output: times.written() is its buffer time
//
// Safe on any thread; the wrapped objects keep their own threading rules.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "capture/screen_source.h"
#include "encode/h264_session.h"
#include "runtime/clock.h"
#include "runtime/task_queue.h"

namespace sky::bench {

// The moments of one frame on its way, CLOCK_MONOTONIC: its buffer time (the
// grab's on X11, the pts on Wayland), its delivery to the stream's observer
// on the capture queue, its hand-off to the encoder session and the encoded
// frame coming out of it (before its message is written). A frame handed to
// the session again (a refresh of a still screen) has firstEncode false.
struct FrameStamps {
  uint64_t bufferNs = 0, deliveredNs = 0, submittedNs = 0, encodedNs = 0;
  bool firstEncode = true;
};

// The stamps of each frame on its way: the stream's observer notes them by
// buffer, the encoder session looks them up by buffer and then by the time
// it was handed to encode, and the encoder's output queues them in write
// order.
class FrameTimes {
 public:
  void delivered(const PixelBuffer* buffer, uint64_t timeNs) {
    const uint64_t now = nowNs();
    std::lock_guard lock(mutex_);
    byBuffer_[buffer] = {FrameStamps{.bufferNs = timeNs, .deliveredNs = now}, 0};
    ++delivered_;
  }
  void submitted(const PixelBuffer* buffer, uint64_t encodeTimeNs) {
    const uint64_t now = nowNs();
    std::lock_guard lock(mutex_);
    const auto found = byBuffer_.find(buffer);
    if (found == byBuffer_.end()) return;
    FrameStamps stamps = found->second.stamps;
    stamps.submittedNs = now;
    stamps.firstEncode = found->second.submissions++ == 0;
    byEncodeTime_[encodeTimeNs] = stamps;
  }
  void encoded(uint64_t encodeTimeNs) {
    const uint64_t now = nowNs();
    std::lock_guard lock(mutex_);
    const auto found = byEncodeTime_.find(encodeTimeNs);
    if (found == byEncodeTime_.end()) return;
    inWriteOrder_.push_back(found->second);
    inWriteOrder_.back().encodedNs = now;
    byEncodeTime_.erase(byEncodeTime_.begin(), std::next(found));
  }
  // The stamps of the next video message out of the pipe.
  std::optional<FrameStamps> writtenStamps() {
    std::lock_guard lock(mutex_);
    if (inWriteOrder_.empty()) return std::nullopt;
    const FrameStamps t = inWriteOrder_.front();
    inWriteOrder_.pop_front();
    return t;
  }
  // The buffer time of the next video message out of the pipe.
  std::optional<uint64_t> written() {
    const auto stamps = writtenStamps();
    if (!stamps) return std::nullopt;
    return stamps->bufferNs;
  }
  size_t deliveredCount() {
    std::lock_guard lock(mutex_);
    return delivered_;
  }

 private:
  struct Delivery {
    FrameStamps stamps;
    int submissions = 0;
  };
  std::mutex mutex_;
  std::unordered_map<const PixelBuffer*, Delivery> byBuffer_;
  std::map<uint64_t, FrameStamps> byEncodeTime_;
  std::deque<FrameStamps> inWriteOrder_;
  size_t delivered_ = 0;
};

class NotingObserver final : public ScreenStreamObserver {
 public:
  NotingObserver(ScreenStreamObserver& inner, FrameTimes& times) : inner_(inner), times_(times) {}
  void onFrame(ScreenFrame frame) override {
    times_.delivered(frame.buffer.get(), frame.timeNs);
    inner_.onFrame(std::move(frame));
  }
  void onStreamStopped(const Error& error) override { inner_.onStreamStopped(error); }

 private:
  ScreenStreamObserver& inner_;
  FrameTimes& times_;
};

class NotingScreenSource final : public ScreenSource {
 public:
  NotingScreenSource(std::unique_ptr<ScreenSource> inner, FrameTimes& times)
      : inner_(std::move(inner)), times_(times) {}
  DisplayList listDisplays() override { return inner_->listDisplays(); }
  Result<std::unique_ptr<ScreenStream>> open(const DisplayInfo& display, const StreamConfig& config,
                                             ScreenStreamObserver& observer,
                                             TaskQueue& queue) override {
    observers_.push_back(std::make_unique<NotingObserver>(observer, times_));
    return inner_->open(display, config, *observers_.back(), queue);
  }

 private:
  std::unique_ptr<ScreenSource> inner_;
  FrameTimes& times_;
  std::vector<std::unique_ptr<NotingObserver>> observers_;  // outlive their streams
};

class NotingSession final : public H264Session {
 public:
  NotingSession(std::unique_ptr<H264Session> inner, FrameTimes& times)
      : inner_(std::move(inner)), times_(times) {}
  Result<> encode(PixelBufferRef frame, uint64_t timeNs, bool forceKey,
                  const ChangedArea& changed) override {
    times_.submitted(frame.get(), timeNs);
    return inner_->encode(std::move(frame), timeNs, forceKey, changed);
  }
  void setBitrate(int64_t bitrate, int64_t byteCap) override {
    inner_->setBitrate(bitrate, byteCap);
  }

 private:
  std::unique_ptr<H264Session> inner_;
  FrameTimes& times_;
};

class NotingSessions final : public H264SessionFactory {
 public:
  NotingSessions(std::unique_ptr<H264SessionFactory> inner, FrameTimes& times)
      : inner_(std::move(inner)), times_(times) {}
  Result<std::unique_ptr<H264Session>> create(const H264Config& config,
                                              EncodedFrameHandler onFrame) override {
    auto created = inner_->create(config, [this, onFrame](const EncodedFrame& f) {
      if (!f.annexB.empty()) times_.encoded(f.timeNs);  // before the message is written
      onFrame(f);
    });
    if (!created) return created;
    return std::make_unique<NotingSession>(std::move(created).value(), times_);
  }

 private:
  std::unique_ptr<H264SessionFactory> inner_;
  FrameTimes& times_;
};

}  // namespace sky::bench
