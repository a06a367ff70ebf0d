#pragma once
// When the audio of each buffer was captured, told from when the buffers
// arrive: a pure rule, so that late audio can be told from fresh audio
// whatever held it up (this process stopped for a while, the audio server
// frozen, the backlog a server sends after either).
//
//   AudioCaptureClock clock(500'000'000);
//   uint64_t captured = clock.capturedAt(arrivalNs, durationNs);  // its last sample's
//   if (arrivalNs - captured > 500'000'000) ...                   // too old to send
//
// Audio is captured at its own rate without a pause: a buffer's last sample
// comes its own length after the previous buffer's, and never after the
// buffer arrived. A buffer that arrives later than that is taken as fresh,
// and the rule follows it; buffers that arrive faster than they play are a
// backlog of older audio. So the rule never takes audio for older than it
// is, with one exception it then mends: a source that skips audio (a server
// whose buffer overflowed drops some) would leave fresh audio looking old for
// ever. Audio that looks older than `late` yet arrives no faster than it
// plays, over `kGapWindowNs`, is such a skip, and the rule starts again from
// the buffer at hand. (A source that sent nothing for a while looks the same
// when it speaks again: that window of its audio is taken for old.) Buffers
// are passed in the order they arrive.

#include <cstdint>

namespace sky {

class AudioCaptureClock {
 public:
  // How long audio is looked at for a skip once it seems older than `late`.
  static constexpr uint64_t kGapWindowNs = 500'000'000;

  explicit AudioCaptureClock(uint64_t lateNs) : lateNs_(lateNs) {}

  // The capture time of the last sample of a buffer `durationNs` long that
  // arrived at `arrivalNs`; at most `arrivalNs`.
  uint64_t capturedAt(uint64_t arrivalNs, uint64_t durationNs);

 private:
  // Follows the buffer that arrived at `arrivalNs` as fresh.
  uint64_t restartAt(uint64_t arrivalNs);

  const uint64_t lateNs_;
  bool started_ = false;
  uint64_t capturedNs_ = 0;  // of the last buffer's last sample
  // While audio looks older than `late`: since when, and how old it looked then.
  bool late_ = false;
  uint64_t lateSinceNs_ = 0;
  uint64_t lagAtLateNs_ = 0;
};

}  // namespace sky
