#pragma once
// A scripted, recording H.264 session for the tests of the Encoder and of
// everything that drives one.
//
//   FakeH264SessionFactory sessions;
//   sessions.scriptCreations({{.failure = EncoderErrc::kCannotOpen}});  // the first fails
//   Encoder encoder({sessions, output, exit, clock}, queue, 1280, 720, 30, 2'000'000);
//   sessions.attempts()[0].config;                    // what each attempt asked for
//   FakeH264Session& session = *sessions.lastSession();
//   encoder.encode(frame, ChangedArea::whole());
//   session.frames()[0].forceKey;                     // true
//   session.frames()[0].changed;                      // the area it was given
//   session.emitFrame({.key = true, .annexB = bytes});  // runs the frame handler now
//
// Every creation attempt is recorded with its config. Each attempt follows
// the next scripted outcome; once the script is used up, attempts succeed.
// Every session handed out is recorded (and `released()` tells whether its
// owner let it go).
//
// Threads: every member of both classes may be called from any thread. The
// record stays readable after the owner has destroyed the session (the
// factory keeps it). emitFrame runs the handler on the calling thread with no
// lock of the fake held, so a handler may block (on a full pipe, for
// instance) without stalling the thread that encodes.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "encode/h264_session.h"
#include "runtime/mutex.h"

namespace sky::test {

class FakeH264Session {
 public:
  struct Frame {
    PixelBufferRef pixels;
    uint64_t timeNs = 0;
    bool forceKey = false;
    ChangedArea changed;
    Result<> result;  // what encode returned for it
  };
  struct Bitrate {
    int64_t bitrate = 0;
    int64_t byteCap = 0;
    bool operator==(const Bitrate&) const = default;
  };

  explicit FakeH264Session(EncodedFrameHandler onFrame) : onFrame_(std::move(onFrame)) {}

  // What the next encode calls return, in order (none: the frame is taken);
  // afterwards every frame is taken.
  void scriptEncodeFailures(std::vector<std::optional<EncoderErrc>> failures);

  std::vector<Frame> frames() const;
  size_t frameCount() const;
  std::vector<Bitrate> bitrateChanges() const;
  bool released() const;

  // Runs the handler given at creation with `frame`, as the session's thread
  // would. False, and nothing run, once the session was released: a session
  // runs no handler after its destruction.
  bool emitFrame(const EncodedFrame& frame);

  // Waits, bounded, until at least `count` frames were submitted; for tests
  // whose encoding runs on a real queue. False on timeout.
  bool waitForFrames(size_t count, std::chrono::milliseconds timeout) const;

  // The calls of the session handed to the owner.
  Result<> onEncode(PixelBufferRef frame, uint64_t timeNs, bool forceKey,
                    const ChangedArea& changed);
  void onSetBitrate(int64_t bitrate, int64_t byteCap);
  void onReleased();

 private:
  mutable Mutex lock_;
  mutable std::condition_variable framesChanged_;
  // Empty once released. Called without the lock while `emitting_` counts the
  // call; emptied under the lock only when no call is counted.
  EncodedFrameHandler onFrame_;
  std::vector<Frame> frames_ GUARDED_BY(lock_);
  std::vector<Bitrate> bitrates_ GUARDED_BY(lock_);
  std::vector<std::optional<EncoderErrc>> encodeFailures_ GUARDED_BY(lock_);
  size_t nextEncodeFailure_ GUARDED_BY(lock_) = 0;
  bool released_ GUARDED_BY(lock_) = false;
  int emitting_ GUARDED_BY(lock_) = 0;  // handlers running now; release waits for them
  std::condition_variable emitDone_;
};

class FakeH264SessionFactory final : public H264SessionFactory {
 public:
  struct Outcome {
    std::optional<EncoderErrc> failure;  // none: a session
  };
  struct Attempt {
    H264Config config;
    size_t liveSessions = 0;  // sessions handed out and not yet released then
  };

  // Outcomes of the next creation attempts, in order.
  void scriptCreations(std::vector<Outcome> outcomes);

  Result<std::unique_ptr<H264Session>> create(const H264Config& config,
                                              EncodedFrameHandler onFrame) override;

  std::vector<Attempt> attempts() const;
  // Every session handed out, in creation order.
  std::vector<std::shared_ptr<FakeH264Session>> sessions() const;
  // The last session handed out, or null.
  std::shared_ptr<FakeH264Session> lastSession() const;

 private:
  mutable Mutex lock_;
  std::vector<Outcome> outcomes_ GUARDED_BY(lock_);
  size_t nextOutcome_ GUARDED_BY(lock_) = 0;
  std::vector<Attempt> attempts_ GUARDED_BY(lock_);
  std::vector<std::shared_ptr<FakeH264Session>> sessions_ GUARDED_BY(lock_);
};

}  // namespace sky::test
