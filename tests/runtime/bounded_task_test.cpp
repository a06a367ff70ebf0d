#include "runtime/bounded_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace sky {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(BoundedTaskTest, AnAnswerInTimeIsReturned) {
  EXPECT_EQ(askWithin(Clock::now() + 5s, [] { return std::string("answer"); }), "answer");
}

TEST(BoundedTaskTest, AQuestionStillBlockedAtTheDeadlineIsLeftBehind) {
  // What the question uses it owns: the flag outlives this test's frame.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  const auto asked = Clock::now();
  auto answer = askWithin(asked + 100ms, [release, finished] {
    while (!*release) std::this_thread::sleep_for(1ms);
    *finished = true;
    return 7;
  });
  const auto waited = Clock::now() - asked;
  EXPECT_EQ(answer, std::nullopt);
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, 2s);
  // The question ends on its own thread once it can, and its answer is
  // dropped there.
  *release = true;
  const auto deadline = Clock::now() + 5s;
  while (!*finished && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(*finished);
}

}  // namespace
}  // namespace sky
