#pragma once
// When the screen stream grabs: a pure rule over damage reports and time.
//
//   GrabPacer pacer({.minimumIntervalNs = 16'666'667});
//   pacer.onDamage();
//   GrabDecision d = pacer.decide(now);
//   if (d.kind != GrabKind::kNone) { grab(); pacer.onGrabbed(now); }
//   else sleepUntil(d.nextCheckNs);
//
// The first grab happens at once. After that, a grab needs damage in the
// captured area since the last grab, and comes no sooner than the minimum
// interval after it (damage in between is coalesced into one grab). When no
// damage arrives for `fallbackIntervalNs`, a fallback grab is due, because
// some servers lose damage; its result is delivered only if it differs.

#include <cstdint>

namespace sky {

enum class GrabKind { kNone, kFirst, kDamage, kFallback };

struct GrabDecision {
  GrabKind kind = GrabKind::kNone;
  // With kNone: when a grab becomes due if nothing else happens.
  uint64_t nextCheckNs = 0;
};

struct GrabPacerConfig {
  uint64_t minimumIntervalNs = 0;
  uint64_t fallbackIntervalNs = 1'000'000'000;
};

class GrabPacer {
 public:
  static constexpr uint64_t kRetryNs = 5'000'000;

  explicit GrabPacer(GrabPacerConfig config) : config_(config) {}

  // The captured area changed.
  void onDamage() { damaged_ = true; }
  GrabDecision decide(uint64_t nowNs) const;
  // A grab was made (delivered or not): the damage so far is covered by it.
  void onGrabbed(uint64_t nowNs);
  // The grab could not be made (no free buffer): try again after the minimum
  // interval (at least kRetryNs, so that no limit does not mean a busy loop),
  // still owing the damage (or the first frame).
  void onGrabDeferred(uint64_t nowNs);

 private:
  GrabPacerConfig config_;
  bool firstPending_ = true;
  bool damaged_ = false;
  bool attempted_ = false;
  uint64_t lastAttemptNs_ = 0;
  uint64_t notBeforeNs_ = 0;
};

}  // namespace sky
