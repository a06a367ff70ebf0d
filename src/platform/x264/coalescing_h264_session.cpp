/*
 * Encodes frames away from the caller's thread and merges those that arrive faster than the step
 * can take them. Under lock_, encode() either claims the slot and posts a drain, or leaves the
 * frame waiting behind the busy slot. drain() takes frames and rates under the same lock but runs
 * the step outside it, so callers do not wait for an encode.
 */
#include "platform/x264/coalescing_h264_session.h"

#include <utility>

#include "runtime/serial_queue.h"

namespace sky {

CoalescingH264Session::CoalescingH264Session(Size size, std::unique_ptr<H264EncodeStep> step)
    : CoalescingH264Session(size, std::move(step), std::make_unique<SerialQueue>("x264 session")) {}

CoalescingH264Session::CoalescingH264Session(Size size, std::unique_ptr<H264EncodeStep> step,
                                             std::unique_ptr<TaskQueue> queue)
    : size_(size), step_(std::move(step)), ownedQueue_(std::move(queue)), queue_(*ownedQueue_) {}

CoalescingH264Session::~CoalescingH264Session() {
  // Declared outside the locked block, so the dropped frames are released after the lock is.
  std::optional<Frame> dropped[2];
  {
    MutexLock guard(lock_);
    stopping_ = true;
    dropped[0] = std::exchange(slotFrame_, std::nullopt);
    dropped[1] = std::exchange(queued_, std::nullopt);
  }
  // queue_ goes next: it lets a frame being encoded finish and runs nothing more.
}

Result<> CoalescingH264Session::encode(PixelBufferRef frame, uint64_t timeNs, bool forceKey,
                                       const ChangedArea& changed) {
  if (!frame || frame->width != size_.width || frame->height != size_.height || !frame->planeY ||
      !frame->planeUV) {
    return Error(EncoderErrc::kBadFrame);
  }
  Frame next{std::move(frame), timeNs, forceKey, changed};
  std::optional<Frame> replaced;
  bool post = false;
  {
    MutexLock guard(lock_);
    if (!slotTaken_) {
      // Claimed here, not when the queue gets to it: a second frame given
      // before then waits behind this one instead of replacing it.
      slotTaken_ = true;
      slotFrame_ = std::move(next);
      post = true;
    } else {
      if (queued_) {
        next.forceKey = next.forceKey || queued_->forceKey;
        // Changes add up across replaced frames: if A is being encoded and C replaces B, C must
        // carry B's area as well as its own, since the step last saw A.
        next.changed.add(queued_->changed);
      }
      replaced = std::exchange(queued_, std::move(next));
    }
  }
  // `replaced` goes back to its pool here, outside the lock.
  if (post) {
    // Posted just when the slot is claimed, so one drain at most is pending or running.
    queue_.post([this] {
      queue_.assertCurrent();
      drain();
    });
  }
  return {};
}

void CoalescingH264Session::setBitrate(int64_t bitrate, int64_t byteCap) {
  MutexLock guard(lock_);
  rate_ = Rate{bitrate, byteCap};
}

void CoalescingH264Session::drain() {
  for (;;) {
    std::optional<Frame> frame;
    std::optional<Rate> rate;
    {
      MutexLock guard(lock_);
      if (stopping_ || !slotFrame_) return;
      frame = std::exchange(slotFrame_, std::nullopt);
      // Taken together with a frame, so a rate set while the session is idle stays in rate_ until
      // the next frame.
      rate = std::exchange(rate_, std::nullopt);
    }
    if (rate) step_->setBitrate(rate->bitrate, rate->byteCap);
    step_->encode(*frame->pixels, frame->timeNs, frame->forceKey, frame->changed);
    MutexLock guard(lock_);
    if (stopping_) return;
    if (!queued_) {
      // Freed under the same lock that found nothing queued. A concurrent encode() therefore
      // either queues its frame in time for this loop, or sees the slot free and posts a new
      // drain; no frame is stranded between the two.
      slotTaken_ = false;
      return;
    }
    slotFrame_ = std::exchange(queued_, std::nullopt);
  }
}

}  // namespace sky
