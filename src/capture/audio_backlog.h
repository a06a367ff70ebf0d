#pragma once
// The audio waiting to be written, bounded in time: the audio source's thread
// pushes buffers, and one drain task at a time on the audio queue hands them
// to the writer, oldest first.
//
//   AudioBacklog backlog(audioQueue, clock, 500ms, [&](const AudioBuffer& b) { emitAudio(b); });
//   backlog.push(buffer);   // the source's thread; never blocks on the writer
//
// No audio older than `bound` is written, whatever made it late: each buffer
// is timed by when it was captured (AudioCaptureClock, from when it was
// pushed), and one older than `bound` is dropped as it is pushed, as it
// waits, and as it would be written.
//
// A host that stops reading blocks the writer, not the source. While it is
// blocked, what waits here is kept to `bound` of audio, counted as frames at
// each buffer's own rate: a buffer that takes the backlog beyond the bound
// pushes out the oldest buffers, whole, until the rest fits again. The newest
// buffer always stays, even one longer than the bound, so once the host reads
// again what it gets is at most `bound` old. A buffer with no frames or no
// positive finite rate has no length in time and could not be sent: it is not
// kept.
//
// push may come from any thread, one at a time or not; the writer runs only
// on `queue`, never inside push. The backlog outlives the tasks it posts.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>

#include "audio/audio_buffer.h"
#include "capture/audio_capture_clock.h"
#include "runtime/clock.h"
#include "runtime/mutex.h"
#include "runtime/task_queue.h"

namespace sky {

class AudioBacklog {
 public:
  using Writer = std::function<void(const AudioBuffer&)>;

  AudioBacklog(TaskQueue& queue, const Clock& clock, std::chrono::nanoseconds bound, Writer write);
  AudioBacklog(const AudioBacklog&) = delete;
  AudioBacklog& operator=(const AudioBacklog&) = delete;

  void push(AudioBuffer buffer) EXCLUDES(mutex_);

 private:
  struct Pending {
    AudioBuffer buffer;
    uint64_t durationNs = 0;
    uint64_t capturedNs = 0;  // of its last sample
  };
  void drain() EXCLUDES(mutex_);
  bool tooOld(uint64_t capturedNs, uint64_t nowNs) const {
    return nowNs > capturedNs && nowNs - capturedNs > boundNs_;
  }

  TaskQueue& queue_;
  const Clock& clock_;
  const uint64_t boundNs_;
  const Writer write_;

  Mutex mutex_;
  AudioCaptureClock captureClock_ GUARDED_BY(mutex_);
  std::deque<Pending> pending_ GUARDED_BY(mutex_);
  uint64_t pendingNs_ GUARDED_BY(mutex_) = 0;
  // A drain task is posted or running; it clears this when it finds nothing left.
  bool draining_ GUARDED_BY(mutex_) = false;
};

}  // namespace sky
