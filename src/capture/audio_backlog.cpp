#include "capture/audio_backlog.h"

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace sky {
namespace {

std::optional<uint64_t> durationNsOf(const AudioBuffer& buffer) {
  const double rate = buffer.sampleRate;
  if (buffer.pcm.frameLength == 0 || !std::isfinite(rate) || rate <= 0) return std::nullopt;
  return static_cast<uint64_t>(std::llround(double(buffer.pcm.frameLength) * 1e9 / rate));
}

}  // namespace

AudioBacklog::AudioBacklog(TaskQueue& queue, const Clock& clock, std::chrono::nanoseconds bound,
                           Writer write)
    : queue_(queue),
      clock_(clock),
      boundNs_(static_cast<uint64_t>(bound.count())),
      write_(std::move(write)),
      captureClock_(boundNs_) {}

void AudioBacklog::push(AudioBuffer buffer) {
  const std::optional<uint64_t> duration = durationNsOf(buffer);
  if (!duration) return;
  const uint64_t now = clock_.nowNs();
  // Released outside the lock: freeing a source's storage is not the lock's business.
  std::vector<AudioBuffer> pushedOut;
  bool postDrain = false;
  {
    MutexLock lock(mutex_);
    const uint64_t captured = captureClock_.capturedAt(now, *duration);
    if (tooOld(captured, now)) {
      pushedOut.push_back(std::move(buffer));
    } else {
      pending_.push_back({std::move(buffer), *duration, captured});
      pendingNs_ += *duration;
    }
    while (!pending_.empty() && ((pendingNs_ > boundNs_ && pending_.size() > 1) ||
                                 tooOld(pending_.front().capturedNs, now))) {
      pendingNs_ -= pending_.front().durationNs;
      pushedOut.push_back(std::move(pending_.front().buffer));
      pending_.pop_front();
    }
    if (!pending_.empty()) postDrain = !std::exchange(draining_, true);
  }
  if (postDrain) queue_.post([this] { drain(); });
}

void AudioBacklog::drain() {
  queue_.assertCurrent();
  for (;;) {
    Pending next;
    {
      MutexLock lock(mutex_);
      if (pending_.empty()) {
        draining_ = false;
        return;
      }
      next = std::move(pending_.front());
      pendingNs_ -= next.durationNs;
      pending_.pop_front();
    }
    // A write held up by the host may have made it late since.
    if (tooOld(next.capturedNs, clock_.nowNs())) continue;
    // Without the lock: this is where a host that does not read holds us.
    write_(next.buffer);
  }
}

}  // namespace sky
