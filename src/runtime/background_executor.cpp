#include "runtime/background_executor.h"

#include <asio.hpp>

#include "runtime/asio_errors.h"

namespace sky {

struct BackgroundExecutor::Core {
  // The pool's timers need its reactor: made with the pool (see SerialQueue).
  explicit Core(unsigned threads) try : pool(threads) {
    asio::steady_timer reactorMade(pool);
  } catch (const std::system_error& e) {
    throw withGenericErrno(e);
  }
  asio::thread_pool pool;
};

BackgroundExecutor::BackgroundExecutor(unsigned threads) : core_(std::make_unique<Core>(threads)) {}

BackgroundExecutor::~BackgroundExecutor() {
  core_->pool.stop();
  core_->pool.join();
}

BackgroundExecutor& BackgroundExecutor::shared() {
  // Leaked on purpose: every run ends with _exit, and a pool thread may be the
  // one that ends it. Four threads, so that a start or stop task waiting on the
  // platform never holds back the bounded exit that follows a stop.
  static BackgroundExecutor* executor = std::make_unique<BackgroundExecutor>(4).release();
  return *executor;
}

void BackgroundExecutor::post(Task task) { asio::post(core_->pool, std::move(task)); }

void BackgroundExecutor::postAfter(std::chrono::nanoseconds delay, Task task) {
  auto timer = std::make_shared<asio::steady_timer>(core_->pool.get_executor(), delay);
  timer->async_wait([timer, task = std::move(task)](const asio::error_code& error) {
    if (!error) task();
  });
}

}  // namespace sky
