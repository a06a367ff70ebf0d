#include "platform/pipewire/pipewire_link_rules.h"

namespace sky {

LinkWatch::Timer LinkWatch::onState(State state) {
  if (state == State::kStreaming) {
    streamed_ = true;
    if (!pausedSinceStreaming_) return Timer::kLeave;
    pausedSinceStreaming_ = false;
    return Timer::kDisarm;
  }
  // The limit counts from the first pause: pauses in a row do not extend it.
  if (!streamed_ || pausedSinceStreaming_) return Timer::kLeave;
  pausedSinceStreaming_ = true;
  return Timer::kArm;
}

}  // namespace sky
