#pragma once
// How a host answers frame-ready notices. The helper never encodes on its own:
// each notice waits for E (encode the held frame) or S (pass); an unanswered
// notice comes again after half a second.
//
//   auto policy = NoticePolicy::parse("rate:15:wait");   // E, S, rate:N, rate:N:wait
//   NoticeAnswerer answerer(*policy);
//   if (auto a = answerer.onNotice(now)) send(a->command);
//   ...
//   if (auto a = answerer.onTime(now)) send(a->command);  // at answerer.deadline()
//
// Pure: time comes in as nanoseconds of one monotonic clock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sky::host {

struct NoticePolicy {
  enum class Kind {
    kEncodeEvery,  // "E": every notice gets E at once
    kSkipEvery,    // "S": every notice gets S
    kRateLimited,  // "rate:N": at most N E a second; S when over, or wait ("rate:N:wait")
  };
  Kind kind = Kind::kEncodeEvery;
  double maxEncodesPerSecond = 0;  // 0.001 to 1000000, for kRateLimited
  bool waitWhenOver = false;       // defer the E to the next allowed moment instead of S

  // nullopt for any other text.
  static std::optional<NoticePolicy> parse(std::string_view text);
  std::string text() const;
};

class NoticeAnswerer {
 public:
  struct Answer {
    char command = 'E';     // 'E' or 'S'
    uint64_t noticeNs = 0;  // when the notice it answers arrived
  };

  explicit NoticeAnswerer(NoticePolicy policy);

  // A notice arrived: the answer to send now, or none when it is deferred.
  // While an answer is deferred, further notices (the helper's repeats) add
  // nothing: the one E answers whichever notice is outstanding by then.
  std::optional<Answer> onNotice(uint64_t nowNs);
  // When the deferred answer is due; none when nothing is deferred.
  std::optional<uint64_t> deadline() const;
  // The deferred answer, once `nowNs` has reached the deadline.
  std::optional<Answer> onTime(uint64_t nowNs);

 private:
  NoticePolicy policy_;
  uint64_t intervalNs_ = 0;
  uint64_t nextAllowedNs_ = 0;
  bool anyEncode_ = false;
  std::optional<uint64_t> deferredSinceNs_;
};

}  // namespace sky::host
