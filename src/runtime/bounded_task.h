#pragma once
// Work that may block for ever (a server that took our connection and stopped
// answering, a service that never replies), waited for until a deadline.
//
//   BoundedTask<int> task([] { return askTheService(); });     // starts now
//   std::optional<int> answer = task.resultBy(deadlineIn(5s));  // nullopt: no answer in time
//
//   std::optional<Displays> listed = askWithin(deadlineIn(5s), [] { return readDisplays(); });
//
// The work runs on a thread of its own. Work that has not answered by the
// deadline is left to finish, or to block, there: it must own everything it
// uses (capture by value), since the caller goes on without it, and the
// process ends with _exit, which does not wait for that thread. Where no
// thread can be made, the work is done on the caller's thread, without the
// bound.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "runtime/mutex.h"

namespace sky {

template <typename T>
class BoundedTask {
 public:
  explicit BoundedTask(std::function<T()> work) : state_(std::make_shared<State>()) {
    try {
      std::thread([state = state_, work] { state->answer(work()); }).detach();
    } catch (const std::system_error&) {
      state_->answer(work());
    }
  }

  // The answer, once there; nullopt when the deadline passes first. Asked
  // once: the answer is moved out.
  std::optional<T> resultBy(std::chrono::steady_clock::time_point deadline) {
    State& state = *state_;
    MutexLock lock(state.mutex);
    lock.waitUntil(state.answered, deadline,
                   [&]() REQUIRES(state.mutex) { return state.value.has_value(); });
    return std::move(state.value);
  }

 private:
  struct State {
    void answer(T value) {
      MutexLock lock(mutex);
      this->value = std::move(value);
      answered.notify_all();
    }
    Mutex mutex;
    std::condition_variable answered;
    std::optional<T> value GUARDED_BY(mutex);
  };
  std::shared_ptr<State> state_;
};

// One question, started and waited for at once.
template <typename Question>
auto askWithin(std::chrono::steady_clock::time_point deadline, Question question)
    -> std::optional<std::invoke_result_t<Question&>> {
  return BoundedTask<std::invoke_result_t<Question&>>(std::move(question)).resultBy(deadline);
}

}  // namespace sky
