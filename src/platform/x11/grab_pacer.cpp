/*
 * Works out from the clock and the pending flags whether a grab is due; decide changes nothing, so
 * a due grab stays due until onGrabbed or onGrabDeferred reports its outcome.
 */
#include "platform/x11/grab_pacer.h"

#include <algorithm>

namespace sky {

GrabDecision GrabPacer::decide(uint64_t nowNs) const {
  const uint64_t earliest =
      std::max(attempted_ ? lastAttemptNs_ + config_.minimumIntervalNs : 0, notBeforeNs_);
  if (firstPending_ || damaged_) {
    if (nowNs >= earliest) return {firstPending_ ? GrabKind::kFirst : GrabKind::kDamage, 0};
    return {GrabKind::kNone, earliest};
  }
  const uint64_t fallback = std::max(earliest, lastAttemptNs_ + config_.fallbackIntervalNs);
  if (nowNs >= fallback) return {GrabKind::kFallback, 0};
  return {GrabKind::kNone, fallback};
}

void GrabPacer::onGrabbed(uint64_t nowNs) {
  firstPending_ = false;
  damaged_ = false;
  attempted_ = true;
  lastAttemptNs_ = nowNs;
  notBeforeNs_ = 0;
}

void GrabPacer::onGrabDeferred(uint64_t nowNs) {
  attempted_ = true;
  lastAttemptNs_ = nowNs;
  // With no minimum interval, a grab deferred at 1,000,000,000 is due again at 1,005,000,000.
  notBeforeNs_ = nowNs + std::max(config_.minimumIntervalNs, kRetryNs);
}

}  // namespace sky
