#pragma once
// When a screen-cast stream that lost its link is over, decided from its
// state changes alone so that the rule is tested without PipeWire.
//
//   LinkWatch watch;
//   switch (watch.onState(LinkWatch::State::kPaused)) { case Timer::kArm: arm(kRelinkLimit); ... }
//   if (watch.timerFired()) end(Error(PipeWireErrc::kStreamUnlinked, ...));
//
// The session manager (WirePlumber) makes the link between the compositor's
// node and ours, and a PipeWire client's links go with it when it dies: our
// stream then falls back from streaming to paused, keeps its node and its
// format, and no buffer comes; nothing else says so. A restarted session
// manager links it again and it streams on. So a pause after streaming has
// kRelinkLimit to end; paused before the first link is how every stream
// starts, and no loss.

#include <chrono>
#include <cstdint>

namespace sky {

inline constexpr std::chrono::milliseconds kRelinkLimit{3000};

class LinkWatch {
 public:
  enum class State : uint8_t { kPaused, kStreaming };
  // What the owner does with its one timer.
  enum class Timer : uint8_t { kLeave, kArm, kDisarm };

  Timer onState(State state);
  // The timer armed by onState went off: true when the stream has been
  // paused ever since, and so has lost its link for good. A timer that went
  // off just as the stream streamed again counts for nothing.
  bool timerFired() const { return pausedSinceStreaming_; }

 private:
  bool streamed_ = false;
  bool pausedSinceStreaming_ = false;
};

}  // namespace sky
