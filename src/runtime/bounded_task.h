#pragma once
// Work on a thread of its own whose answer is waited for until a deadline,
// for a one-shot job that asks services which may never answer.
//
//   BoundedTask<int> task([] { return askTheService(); });
//   std::optional<int> answer = task.resultBy(std::chrono::steady_clock::now() + 5s);
//
// A task that has not answered by then is left running: the job ends by a
// process exit, which ends it too. So `work` owns everything it uses (capture
// by value), and nothing it touches may be released while it runs.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "runtime/mutex.h"

namespace sky {

template <typename T>
class BoundedTask {
 public:
  explicit BoundedTask(std::function<T()> work) : state_(std::make_shared<State>()) {
    std::thread([state = state_, work = std::move(work)] {
      T value = work();
      MutexLock lock(state->mutex);
      state->value = std::move(value);
      state->answered.notify_all();
    }).detach();
  }

  // The answer, once there; nullopt when the deadline passes first.
  std::optional<T> resultBy(std::chrono::steady_clock::time_point deadline) {
    State& state = *state_;
    MutexLock lock(state.mutex);
    lock.waitUntil(state.answered, deadline,
                   [&]() REQUIRES(state.mutex) { return state.value.has_value(); });
    return state.value;
  }

 private:
  struct State {
    Mutex mutex;
    std::condition_variable answered;
    std::optional<T> value GUARDED_BY(mutex);
  };
  std::shared_ptr<State> state_;
};

}  // namespace sky
