/*
 * Splits a scripted H.264 session in two: the owner gets a thin handle, while a shared record
 * keeps the script, the frames and the bitrate changes. The factory creates both and keeps the
 * record, so a test can read it after the handle is gone. Encode calls go from the handle into the
 * record under its lock; emitted frames go the other way, through the handler given at creation,
 * with the lock dropped. Destroying the handle marks the record released and waits for running
 * handlers.
 */
#include "fakes/fake_h264_session.h"

#include <utility>

namespace sky::test {
namespace {

// What the owner holds: forwards to the record, which outlives it.
class RecordedH264Session final : public H264Session {
 public:
  explicit RecordedH264Session(std::shared_ptr<FakeH264Session> record)
      : record_(std::move(record)) {}
  // Blocks until running emitFrame handlers have returned, so the owner must not destroy the
  // handle from inside one.
  ~RecordedH264Session() override { record_->onReleased(); }

  Result<> encode(PixelBufferRef frame, uint64_t timeNs, bool forceKey,
                  const ChangedArea& changed) override {
    return record_->onEncode(std::move(frame), timeNs, forceKey, changed);
  }
  void setBitrate(int64_t bitrate, int64_t byteCap) override {
    record_->onSetBitrate(bitrate, byteCap);
  }

 private:
  std::shared_ptr<FakeH264Session> record_;
};

}  // namespace

void FakeH264Session::scriptEncodeFailures(std::vector<std::optional<EncoderErrc>> failures) {
  MutexLock guard(lock_);
  encodeFailures_ = std::move(failures);
  nextEncodeFailure_ = 0;
}

std::vector<FakeH264Session::Frame> FakeH264Session::frames() const {
  MutexLock guard(lock_);
  return frames_;
}

size_t FakeH264Session::frameCount() const {
  MutexLock guard(lock_);
  return frames_.size();
}

std::vector<FakeH264Session::Bitrate> FakeH264Session::bitrateChanges() const {
  MutexLock guard(lock_);
  return bitrates_;
}

bool FakeH264Session::released() const {
  MutexLock guard(lock_);
  return released_;
}

bool FakeH264Session::emitFrame(const EncodedFrame& frame) {
  {
    MutexLock guard(lock_);
    if (released_) return false;
    // Checked and counted under one lock hold: onReleased either sees this call and waits for it,
    // or has already set released_ and the handler is not run.
    ++emitting_;
  }
  onFrame_(frame);
  {
    MutexLock guard(lock_);
    --emitting_;
  }
  emitDone_.notify_all();
  return true;
}

bool FakeH264Session::waitForFrames(size_t count, std::chrono::milliseconds timeout) const {
  MutexLock guard(lock_);
  // The deadline is fixed before the wait, so wakeups for earlier frames do not extend it.
  return guard.waitUntil(framesChanged_, std::chrono::steady_clock::now() + timeout,
                         [&]() REQUIRES(lock_) { return frames_.size() >= count; });
}

Result<> FakeH264Session::onEncode(PixelBufferRef frame, uint64_t timeNs, bool forceKey,
                                   const ChangedArea& changed) {
  Result<> result;
  {
    MutexLock guard(lock_);
    if (nextEncodeFailure_ < encodeFailures_.size()) {
      // An empty entry uses up its turn as well: after {none, error} the first frame is taken and
      // the second fails.
      if (std::optional<EncoderErrc> failure = encodeFailures_[nextEncodeFailure_++]) {
        result = Error(*failure);
      }
    }
    // Refused frames are recorded too, so they count towards waitForFrames.
    frames_.push_back(Frame{.pixels = std::move(frame),
                            .timeNs = timeNs,
                            .forceKey = forceKey,
                            .changed = changed,
                            .result = result});
  }
  framesChanged_.notify_all();
  return result;
}

void FakeH264Session::onSetBitrate(int64_t bitrate, int64_t byteCap) {
  MutexLock guard(lock_);
  bitrates_.push_back({bitrate, byteCap});
}

void FakeH264Session::onReleased() {
  EncodedFrameHandler handler;
  {
    // As a real session's destruction: a handler under way finishes first,
    // and none starts afterwards.
    MutexLock guard(lock_);
    // Set before the wait, so new emitFrame calls are turned away and the count can only fall.
    released_ = true;
    guard.wait(emitDone_, [&]() REQUIRES(lock_) { return emitting_ == 0; });
    // Moved to a local that outlives the guard, so whatever the handler captured is destroyed
    // after the lock is released.
    handler = std::move(onFrame_);
  }
}

void FakeH264SessionFactory::scriptCreations(std::vector<Outcome> outcomes) {
  MutexLock guard(lock_);
  outcomes_ = std::move(outcomes);
  nextOutcome_ = 0;
}

Result<std::unique_ptr<H264Session>> FakeH264SessionFactory::create(const H264Config& config,
                                                                    EncodedFrameHandler onFrame) {
  MutexLock guard(lock_);
  // Counted before this attempt adds its own session: replacing a session that is still open
  // records 1, releasing it first records 0. This takes each record's lock under the factory's, so
  // the opposite order must not be introduced.
  size_t live = 0;
  for (const auto& session : sessions_) live += session->released() ? 0 : 1;
  attempts_.push_back({config, live});
  Outcome outcome = nextOutcome_ < outcomes_.size() ? outcomes_[nextOutcome_++] : Outcome{};
  if (outcome.failure) return Error(*outcome.failure);
  auto record = std::make_shared<FakeH264Session>(std::move(onFrame));
  sessions_.push_back(record);
  return std::make_unique<RecordedH264Session>(record);
}

std::vector<FakeH264SessionFactory::Attempt> FakeH264SessionFactory::attempts() const {
  MutexLock guard(lock_);
  return attempts_;
}

std::vector<std::shared_ptr<FakeH264Session>> FakeH264SessionFactory::sessions() const {
  MutexLock guard(lock_);
  return sessions_;
}

std::shared_ptr<FakeH264Session> FakeH264SessionFactory::lastSession() const {
  MutexLock guard(lock_);
  return sessions_.empty() ? nullptr : sessions_.back();
}

}  // namespace sky::test
