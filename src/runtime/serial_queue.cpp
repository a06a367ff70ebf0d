#include "runtime/serial_queue.h"

#include <pthread.h>

#include <asio.hpp>
#include <atomic>
#include <string>
#include <thread>

#include "runtime/asio_errors.h"

namespace sky {

struct SerialQueue::Core {
  // Timers need the context's reactor (an epoll, a timerfd, an eventfd): made
  // here, so that a process short of descriptors fails as the queue is made
  // rather than at its first timer, in the middle of a run.
  Core() try { asio::steady_timer reactorMade(io); } catch (const std::system_error& e) {
    throw withGenericErrno(e);
  }
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread thread;
};

namespace {

// Owned jointly by the handle and the pending wait, so a cancelled timer whose
// wait is still queued stays valid until that wait has run.
// `timer` and `task` are used on the queue's thread only (arm runs there, and
// cancel() posts there); `cancelled` is the one field read from any thread.
struct TimerState : std::enable_shared_from_this<TimerState> {
  TimerState(asio::io_context& io, TaskQueue::Duration period, TaskQueue::Task task)
      : timer(io), period(period), task(std::move(task)) {}

  void arm(std::chrono::steady_clock::time_point deadline) {
    timer.expires_at(deadline);
    timer.async_wait([self = shared_from_this()](const asio::error_code& error) {
      if (error || self->cancelled.load()) return;
      self->task();
      if (self->cancelled.load()) return;
      // The next deadline follows the previous one, not the end of the task, so
      // a slow tick does not shift every later one.
      self->arm(self->timer.expiry() + self->period);
    });
  }

  asio::steady_timer timer;
  TaskQueue::Duration period;
  TaskQueue::Task task;
  std::atomic<bool> cancelled{false};
};

class AsioRepeatingTimer final : public RepeatingTimer {
 public:
  AsioRepeatingTimer(asio::io_context& io, std::shared_ptr<TimerState> state)
      : io_(io), state_(std::move(state)) {}
  ~AsioRepeatingTimer() override { cancel(); }

  void cancel() override {
    if (state_->cancelled.exchange(true)) return;
    // The steady_timer itself belongs to the queue's thread.
    asio::post(io_, [state = state_] { state->timer.cancel(); });
  }

 private:
  asio::io_context& io_;
  std::shared_ptr<TimerState> state_;
};

}  // namespace

SerialQueue::SerialQueue(std::string_view threadName) : core_(std::make_unique<Core>()) {
  // Thread names hold 15 characters: keep the end of a reverse-DNS name.
  constexpr size_t kMaxThreadName = 15;
  std::string shown(threadName.size() > kMaxThreadName
                        ? threadName.substr(threadName.size() - kMaxThreadName)
                        : threadName);
  core_->thread = std::thread([core = core_.get(), shown = std::move(shown)] {
    pthread_setname_np(pthread_self(), shown.c_str());
    core->io.run();
  });
}

SerialQueue::~SerialQueue() {
  core_->work.reset();
  core_->io.stop();
  if (core_->thread.joinable()) {
    if (core_->thread.get_id() == std::this_thread::get_id()) {
      core_->thread.detach();
    } else {
      core_->thread.join();
    }
  }
}

void SerialQueue::post(Task task) { asio::post(core_->io, std::move(task)); }

void SerialQueue::postAfter(Duration delay, Task task) {
  auto timer = std::make_shared<asio::steady_timer>(core_->io, delay);
  timer->async_wait([timer, task = std::move(task)](const asio::error_code& error) {
    if (!error) task();
  });
}

std::unique_ptr<RepeatingTimer> SerialQueue::startRepeating(Duration first, Duration period,
                                                            Task task) {
  auto state = std::make_shared<TimerState>(core_->io, period, std::move(task));
  auto deadline = std::chrono::steady_clock::now() + first;
  asio::post(core_->io, [state, deadline] { state->arm(deadline); });
  return std::make_unique<AsioRepeatingTimer>(core_->io, std::move(state));
}

bool SerialQueue::isCurrent() const { return core_->io.get_executor().running_in_this_thread(); }

}  // namespace sky
