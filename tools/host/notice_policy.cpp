/*
 * Reads a policy from text and applies it to notices as they come. The E and S policies answer at
 * once and keep no state; a rate limit remembers when the next E is allowed. When it is set to
 * wait, a notice that comes too early is held: onNotice returns nothing, and the caller has to
 * call onTime once deadline() is reached to get the E.
 */
#include "host/notice_policy.h"

#include <cmath>
#include <cstdio>

#include "host/text_format.h"

namespace sky::host {

std::optional<NoticePolicy> NoticePolicy::parse(std::string_view text) {
  if (text == "E") return NoticePolicy{.kind = Kind::kEncodeEvery};
  if (text == "S") return NoticePolicy{.kind = Kind::kSkipEvery};
  constexpr std::string_view kPrefix = "rate:";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  bool wait = false;
  if (text.ends_with(":wait")) {
    wait = true;
    text.remove_suffix(5);
  }
  const auto rate = parsePlainDecimal(text);
  // Written as a negation so that a NaN, which fails both comparisons, is refused too. The limits
  // keep the interval between 1000 ns and 1e12 ns.
  if (!rate || !(*rate >= 0.001 && *rate <= 1e6)) return std::nullopt;
  return NoticePolicy{
      .kind = Kind::kRateLimited, .maxEncodesPerSecond = *rate, .waitWhenOver = wait};
}

std::string NoticePolicy::text() const {
  switch (kind) {
    case Kind::kEncodeEvery:
      return "E";
    case Kind::kSkipEvery:
      return "S";
    case Kind::kRateLimited:
      break;
  }
  char rate[32];
  std::snprintf(rate, sizeof rate, "%g", maxEncodesPerSecond);
  return std::string("rate:") + rate + (waitWhenOver ? ":wait" : "");
}

NoticeAnswerer::NoticeAnswerer(NoticePolicy policy) : policy_(policy) {
  if (policy_.kind == NoticePolicy::Kind::kRateLimited) {
    intervalNs_ = static_cast<uint64_t>(std::llround(1e9 / policy_.maxEncodesPerSecond));
  }
}

std::optional<NoticeAnswerer::Answer> NoticeAnswerer::onNotice(uint64_t nowNs) {
  switch (policy_.kind) {
    case NoticePolicy::Kind::kEncodeEvery:
      return Answer{'E', nowNs};
    case NoticePolicy::Kind::kSkipEvery:
      return Answer{'S', nowNs};
    case NoticePolicy::Kind::kRateLimited:
      break;
  }
  if (deferredSinceNs_) return std::nullopt;
  // With rate:10, an E at 0 ms moves the next allowed moment to 100 ms. A notice at 30 ms then
  // gets S, or with ":wait" is held until 100 ms.
  if (!anyEncode_ || nowNs >= nextAllowedNs_) {
    anyEncode_ = true;
    nextAllowedNs_ = nowNs + intervalNs_;
    return Answer{'E', nowNs};
  }
  if (!policy_.waitWhenOver) return Answer{'S', nowNs};
  deferredSinceNs_ = nowNs;
  return std::nullopt;
}

std::optional<uint64_t> NoticeAnswerer::deadline() const {
  if (!deferredSinceNs_) return std::nullopt;
  return nextAllowedNs_;
}

std::optional<NoticeAnswerer::Answer> NoticeAnswerer::onTime(uint64_t nowNs) {
  if (!deferredSinceNs_ || nowNs < nextAllowedNs_) return std::nullopt;
  // Carries the arrival time of the notice that was first held, not the present time, so the wait
  // can be measured from it.
  Answer answer{'E', *deferredSinceNs_};
  deferredSinceNs_.reset();
  // Counted from when the E goes out, so a late wake-up never lets two
  // encodes come closer than the interval.
  nextAllowedNs_ = nowNs + intervalNs_;
  return answer;
}

}  // namespace sky::host
