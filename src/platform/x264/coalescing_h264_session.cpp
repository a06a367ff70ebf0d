#include "platform/x264/coalescing_h264_session.h"

#include <utility>

#include "platform/x264/x264_statuses.h"

namespace sky {

CoalescingH264Session::CoalescingH264Session(Size size, std::unique_ptr<H264EncodeStep> step)
    : size_(size), step_(std::move(step)) {}

CoalescingH264Session::~CoalescingH264Session() {
  std::optional<Frame> dropped;
  {
    MutexLock guard(lock_);
    stopping_ = true;
    dropped = std::exchange(queued_, std::nullopt);
  }
  // queue_ goes next: it lets a frame being encoded finish and runs nothing more.
}

int32_t CoalescingH264Session::encode(PixelBufferRef frame, uint64_t timeNs, bool forceKey,
                                      const ChangedArea& changed) {
  if (!frame || frame->width != size_.width || frame->height != size_.height || !frame->planeY ||
      !frame->planeUV) {
    return kX264BadFrame;
  }
  Frame next{std::move(frame), timeNs, forceKey, changed};
  std::optional<Frame> replaced;
  bool post = false;
  {
    MutexLock guard(lock_);
    if (queued_) {
      next.forceKey = next.forceKey || queued_->forceKey;
      next.changed.add(queued_->changed);
    }
    replaced = std::exchange(queued_, std::move(next));
    post = !std::exchange(draining_, true);
  }
  // `replaced` goes back to its pool here, outside the lock.
  if (post) {
    queue_.post([this] {
      queue_.assertCurrent();
      drain();
    });
  }
  return 0;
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
      if (stopping_ || !queued_) {
        draining_ = false;
        return;
      }
      frame = std::exchange(queued_, std::nullopt);
      rate = std::exchange(rate_, std::nullopt);
    }
    if (rate) step_->setBitrate(rate->bitrate, rate->byteCap);
    step_->encode(*frame->pixels, frame->timeNs, frame->forceKey, frame->changed);
  }
}

}  // namespace sky
