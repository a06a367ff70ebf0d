#pragma once
// The monotonic clock of the capture session.
//
//   uint64_t t = sky::nowNs();
//   if (clock.nowNs() - since > 500'000'000) { ... }

#include <cstdint>

namespace sky {

// CLOCK_MONOTONIC in nanoseconds: does not advance in suspend, never jumps.
uint64_t nowNs();

// Logic that compares times reads them through a Clock, so tests can move time by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t nowNs() const = 0;
};

class MonotonicClock final : public Clock {
 public:
  uint64_t nowNs() const override { return sky::nowNs(); }
};

}  // namespace sky
