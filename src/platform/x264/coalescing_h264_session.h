#pragma once
// An H.264 session that encodes on a serial queue of its own and never falls
// more than one frame behind: what the x264 session is, apart from x264.
//
//   auto session = std::make_unique<CoalescingH264Session>(Size{1280, 720}, std::move(step));
//   session->encode(frame, timeNs, /*forceKey=*/true, changed);   // returns at once
//
// At most two frames are held: the one that has the encoding slot and one
// queued. A frame given to an idle session takes the slot at once, before the
// session's queue has run, so an idle session encodes every frame it is given.
// A frame that arrives while the slot is taken waits in the queue; one that
// arrives while another is queued takes its place (the queued one is dropped
// unencoded), and a key request and the changed area of the dropped frame
// carry over to the one that replaced it: the step never saw the dropped
// frame, so the newer one differs from the step's last frame wherever either
// changed. Rate changes wait beside the queue; only the newest is applied,
// just before the next frame is encoded. Nothing is ever refused for being
// busy, so nothing is reported.
//
// encode and setBitrate come from one thread at a time; the step runs on the
// session's queue only. Destruction drops the frames not yet started, waits
// for a frame being encoded, and no step (so no handler) runs after it
// returns.

#include <cstdint>
#include <memory>
#include <optional>

#include "base/geometry.h"
#include "encode/h264_session.h"
#include "runtime/mutex.h"
#include "runtime/task_queue.h"

namespace sky {

// The work of the session's queue, one call at a time; `encode` hands what it
// made to the session's frame handler itself, or drops the frame.
class H264EncodeStep {
 public:
  virtual ~H264EncodeStep() = default;
  virtual void setBitrate(int64_t bitrate, int64_t byteCap) = 0;
  // `changed`: where `frame` may differ from the frame of the previous call.
  virtual void encode(const PixelBuffer& frame, uint64_t timeNs, bool forceKey,
                      const ChangedArea& changed) = 0;
};

class CoalescingH264Session final : public H264Session {
 public:
  // The step runs on a queue of the session's own thread.
  CoalescingH264Session(Size size, std::unique_ptr<H264EncodeStep> step);
  // The step runs on `queue`, which the session owns from here on.
  CoalescingH264Session(Size size, std::unique_ptr<H264EncodeStep> step,
                        std::unique_ptr<TaskQueue> queue);
  ~CoalescingH264Session() override;
  CoalescingH264Session(const CoalescingH264Session&) = delete;
  CoalescingH264Session& operator=(const CoalescingH264Session&) = delete;

  // EncoderErrc::kBadFrame for no frame, a frame without planes, or one not of `size`.
  Result<> encode(PixelBufferRef frame, uint64_t timeNs, bool forceKey,
                  const ChangedArea& changed) override;
  void setBitrate(int64_t bitrate, int64_t byteCap) override;

 private:
  struct Frame {
    PixelBufferRef pixels;
    uint64_t timeNs = 0;
    bool forceKey = false;
    ChangedArea changed;
  };
  struct Rate {
    int64_t bitrate = 0;
    int64_t byteCap = 0;
  };

  // Encodes the frame of the slot, then each frame queued behind it, until
  // none is left and the slot is free.
  void drain() REQUIRES(queue_) EXCLUDES(lock_);

  const Size size_;
  // Set once in the constructor; the step itself is used on queue_ only.
  const std::unique_ptr<H264EncodeStep> step_ PT_GUARDED_BY(queue_);

  Mutex lock_;
  // From the encode that takes the slot until its frame and every frame
  // queued behind it are encoded; a drain is posted or running meanwhile.
  bool slotTaken_ GUARDED_BY(lock_) = false;
  std::optional<Frame> slotFrame_ GUARDED_BY(lock_);  // has the slot, not started
  std::optional<Frame> queued_ GUARDED_BY(lock_);
  std::optional<Rate> rate_ GUARDED_BY(lock_);  // not yet applied
  bool stopping_ GUARDED_BY(lock_) = false;

  // Last: it stops running tasks before the step and the state above go.
  const std::unique_ptr<TaskQueue> ownedQueue_;
  TaskQueue& queue_;
};

}  // namespace sky
