// How notices are answered: E, S, and at most N encodes a second with S or a
// wait for the others.
#include "host/notice_policy.h"

#include <gtest/gtest.h>

namespace sky::host {
namespace {

constexpr uint64_t kMs = 1'000'000;

TEST(NoticePolicyTest, ParsesTheFourFormsAndNothingElse) {
  using Kind = NoticePolicy::Kind;
  struct Case {
    const char* text;
    std::optional<Kind> kind;
    double rate = 0;
    bool wait = false;
  };
  const std::vector<Case> cases = {
      {.text = "E", .kind = Kind::kEncodeEvery},
      {.text = "S", .kind = Kind::kSkipEvery},
      {.text = "rate:30", .kind = Kind::kRateLimited, .rate = 30},
      {.text = "rate:2.5:wait", .kind = Kind::kRateLimited, .rate = 2.5, .wait = true},
      {.text = "rate:0.001", .kind = Kind::kRateLimited, .rate = 0.001},
      {.text = "e"},
      {.text = "rate:"},
      {.text = "rate:0"},
      {.text = "rate:-5"},
      {.text = "rate:1e3"},
      {.text = "rate:inf"},
      {.text = "rate:5:skip"},
      {.text = "rate:2000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto policy = NoticePolicy::parse(c.text);
    ASSERT_EQ(policy.has_value(), c.kind.has_value());
    if (!policy) continue;
    EXPECT_EQ(policy->kind, *c.kind);
    EXPECT_EQ(policy->maxEncodesPerSecond, c.rate);
    EXPECT_EQ(policy->waitWhenOver, c.wait);
    EXPECT_EQ(policy->text(), c.text);
  }
}

// One step of a scripted run: a notice arriving, or the clock reaching a time.
struct Step {
  uint64_t atMs;
  bool notice;
  char answer;             // 0: no answer at this step
  uint64_t answersMs = 0;  // the notice the answer is for
};

void run(const char* policyText, const std::vector<Step>& steps) {
  SCOPED_TRACE(policyText);
  NoticeAnswerer answerer(*NoticePolicy::parse(policyText));
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const Step& s = steps[i];
    const auto a = s.notice ? answerer.onNotice(s.atMs * kMs) : answerer.onTime(s.atMs * kMs);
    ASSERT_EQ(a.has_value(), s.answer != 0);
    if (!a) continue;
    EXPECT_EQ(a->command, s.answer);
    EXPECT_EQ(a->noticeNs, s.answersMs * kMs);
  }
}

TEST(NoticeAnswererTest, EveryNoticeGetsTheSameAnswerWithoutLimit) {
  run("E", {{0, true, 'E', 0}, {1, true, 'E', 1}, {1, true, 'E', 1}});
  run("S", {{0, true, 'S', 0}, {5, true, 'S', 5}});
}

TEST(NoticeAnswererTest, RateLimitSkipsNoticesThatComeTooSoon) {
  // 10 a second: one E per 100 ms.
  run("rate:10", {{1000, true, 'E', 1000},
                  {1050, true, 'S', 1050},
                  {1099, true, 'S', 1099},
                  {1100, true, 'E', 1100},
                  {1150, false, 0}});
}

TEST(NoticeAnswererTest, RateLimitWithWaitDefersTheEncodeToItsTurn) {
  NoticeAnswerer answerer(*NoticePolicy::parse("rate:10:wait"));
  EXPECT_FALSE(answerer.deadline());
  EXPECT_EQ(answerer.onNotice(1000 * kMs)->command, 'E');
  EXPECT_FALSE(answerer.onNotice(1030 * kMs));
  ASSERT_TRUE(answerer.deadline());
  EXPECT_EQ(*answerer.deadline(), 1100 * kMs);
  // The helper's repeat of an unanswered notice adds no second answer.
  EXPECT_FALSE(answerer.onNotice(1060 * kMs));
  EXPECT_FALSE(answerer.onTime(1099 * kMs));
  // A late wake-up: the next encode is an interval after this one.
  const auto late = answerer.onTime(1120 * kMs);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->command, 'E');
  EXPECT_EQ(late->noticeNs, 1030 * kMs);
  EXPECT_FALSE(answerer.deadline());
  EXPECT_FALSE(answerer.onNotice(1200 * kMs));
  EXPECT_EQ(*answerer.deadline(), 1220 * kMs);
}

}  // namespace
}  // namespace sky::host
