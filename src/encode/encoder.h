#pragma once
// The H.264 encoder of a capture run: one session for the whole run,
// real-time, no reordering, High profile, a key frame at least every 3 x fps
// frames and every 3 s, an average bit rate and a cap on bytes per second.
//
//   Encoder encoder(deps, queue, 1280, 720, 30, 2'000'000);  // exits with 4 if no session
//   encoder.encode(frame, changed);                           // on `queue` only
//   encoder.setBitrate(800'000);
//
// Lives on the capture queue (`queue`): it is made elsewhere, before any task
// of that queue can reach it, and every other call runs on the queue and
// checks it. Encoded frames arrive on the session's own thread and go
// straight to the framed output; that path touches no field of the Encoder.

#include <cstdint>
#include <memory>

#include "channel/framed_output.h"
#include "encode/h264_session.h"
#include "runtime/clock.h"
#include "runtime/process_exit.h"
#include "runtime/task_queue.h"
#include "runtime/thread_annotations.h"

namespace sky {

struct EncoderDeps {
  H264SessionFactory& sessions;
  FramedOutput& output;
  ExitFn exit;             // called with 4 when no session can be created
  const Clock& hostClock;  // the time handed with each frame, in nanoseconds
};

// The session a capture run's Encoder makes: real-time rate control first,
// the encoder's ordinary one when that fails, and then the second failure.
Result<std::unique_ptr<H264Session>> createEncoderSession(H264SessionFactory& sessions, Size size,
                                                          int32_t fps, int64_t bitrate,
                                                          EncodedFrameHandler onFrame);

class Encoder {
 public:
  Encoder(EncoderDeps deps, TaskQueue& queue, int32_t width, int32_t height, int32_t fps,
          int64_t bitrate);
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // The rate becomes n, but never less than 300000, and applies to the running
  // session from its next frame.
  void setBitrate(int64_t n);
  // Submits the frame, as a key frame when forceKey is set; `changed` is where
  // it may differ from the frame submitted before it. False when the session
  // refused it ("ERR encode" went out) or there is no session: nothing of it
  // reached the session, so its area still lies ahead.
  bool encode(PixelBufferRef frame, const ChangedArea& changed);

  int64_t bitrate() const;

  // Whether the next submitted frame is to be a key frame (true at first).
  bool forceKey() const;
  void requestKeyFrame();

  // Packages one encoded frame as a video message (type 1).
  static void output(const EncodedFrame& frame, FramedOutput& out);

 private:
  // Reads only the fields that are set once in the constructor.
  std::unique_ptr<H264Session> createSession(int64_t bitrate);
  void applyBitrate(H264Session& session) REQUIRES(queue_);

  // Set once in the constructor, then only read.
  EncoderDeps deps_;
  TaskQueue& queue_;
  const int32_t width_;
  const int32_t height_;
  const int32_t fps_;
  int64_t bitrate_ GUARDED_BY(queue_);
  bool forceKey_ GUARDED_BY(queue_) = true;
  // Last, so that it goes first: no output runs once the fields are gone.
  std::unique_ptr<H264Session> session_ GUARDED_BY(queue_);
};

}  // namespace sky
