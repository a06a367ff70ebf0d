#pragma once
// A clock the test moves by hand.
//
//   FakeClock clock(5'000'000'000);   // starts at 5 s
//   clock.advance(250ms);
//   clock.nowNs();                    // 5'250'000'000

#include <atomic>
#include <chrono>
#include <cstdint>

#include "runtime/clock.h"

namespace sky::test {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(uint64_t startNs = 0) : now_(startNs) {}

  uint64_t nowNs() const override { return now_.load(); }
  void set(uint64_t ns) { now_.store(ns); }
  void advance(std::chrono::nanoseconds by) { now_.fetch_add(static_cast<uint64_t>(by.count())); }

 private:
  std::atomic<uint64_t> now_;
};

}  // namespace sky::test
