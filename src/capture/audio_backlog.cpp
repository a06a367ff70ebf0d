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

AudioBacklog::AudioBacklog(TaskQueue& queue, std::chrono::nanoseconds bound, Writer write)
    : queue_(queue), boundNs_(static_cast<uint64_t>(bound.count())), write_(std::move(write)) {}

void AudioBacklog::push(AudioBuffer buffer) {
  const std::optional<uint64_t> duration = durationNsOf(buffer);
  if (!duration) return;
  // Released outside the lock: freeing a source's storage is not the lock's business.
  std::vector<AudioBuffer> pushedOut;
  bool postDrain = false;
  {
    MutexLock lock(mutex_);
    pending_.push_back({std::move(buffer), *duration});
    pendingNs_ += *duration;
    while (pendingNs_ > boundNs_ && pending_.size() > 1) {
      pendingNs_ -= pending_.front().durationNs;
      pushedOut.push_back(std::move(pending_.front().buffer));
      pending_.pop_front();
    }
    postDrain = !std::exchange(draining_, true);
  }
  if (postDrain) queue_.post([this] { drain(); });
}

void AudioBacklog::drain() {
  queue_.assertCurrent();
  for (;;) {
    AudioBuffer next;
    {
      MutexLock lock(mutex_);
      if (pending_.empty()) {
        draining_ = false;
        return;
      }
      next = std::move(pending_.front().buffer);
      pendingNs_ -= pending_.front().durationNs;
      pending_.pop_front();
    }
    // Without the lock: this is where a host that does not read holds us.
    write_(next);
  }
}

}  // namespace sky
