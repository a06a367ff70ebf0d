#pragma once
// A question that may block for ever (a server that took our connection and
// stopped answering), asked with a deadline.
//
//   std::optional<Displays> listed = askWithin(deadlineIn(5s), [] { return readDisplays(); });
//   if (!listed) ...;                          // no answer in time
//
// The question runs on a thread of its own. One that has not answered by the
// deadline is left to finish, or to block, there: it must own everything it
// uses (capture by value), since the caller goes on without it, and the
// process ends with _exit, which does not wait for that thread. Where no
// thread can be made, the question is asked on the caller's thread, without
// the bound.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace sky {

template <typename Question>
auto askWithin(std::chrono::steady_clock::time_point deadline, Question question)
    -> std::optional<std::invoke_result_t<Question&>> {
  using Answer = std::invoke_result_t<Question&>;
  // Shared with the thread: both outlive this call when the question does.
  auto answer = std::make_shared<std::promise<Answer>>();
  auto asked = std::make_shared<Question>(std::move(question));
  std::future<Answer> answered = answer->get_future();
  try {
    std::thread([answer, asked] { answer->set_value((*asked)()); }).detach();
  } catch (const std::system_error&) {
    return (*asked)();
  }
  if (answered.wait_until(deadline) != std::future_status::ready) return std::nullopt;
  return answered.get();
}

}  // namespace sky
