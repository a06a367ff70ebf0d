#include "channel/pending_command_limit.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace sky {
namespace {

// Without a wake descriptor, or after poll itself failed.
constexpr int kLookAgainMs = 5;

bool hungUp(short revents) { return (revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0; }

}  // namespace

PendingCommandLimit::PendingCommandLimit(size_t limit)
    : limit_(limit > 0 ? limit : 1), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PendingCommandLimit::~PendingCommandLimit() {
  if (wake_ >= 0) close(wake_);
}

bool PendingCommandLimit::acquire(int input) {
  for (;;) {
    {
      MutexLock lock(mutex_);
      if (taken_ < limit_) {
        ++taken_;
        return true;
      }
      // A release() from here on signals wake_, which then stays readable
      // until the poll below has seen it: no wake-up is lost.
      waiting_ = true;
    }
    // POLLRDHUP: a socket whose writer shut down; a pipe says POLLHUP.
    pollfd fds[2] = {{input, POLLRDHUP, 0}, {wake_, POLLIN, 0}};
    const nfds_t count = wake_ >= 0 ? 2 : 1;
    const int ready = poll(fds, count, wake_ >= 0 ? -1 : kLookAgainMs);
    if (ready < 0 && errno != EINTR) {
      poll(nullptr, 0, kLookAgainMs);
      continue;
    }
    if (hungUp(fds[0].revents)) return false;
    if (count == 2 && (fds[1].revents & POLLIN) != 0) {
      uint64_t signals = 0;
      [[maybe_unused]] const ssize_t n = read(wake_, &signals, sizeof signals);
    }
  }
}

void PendingCommandLimit::release() {
  MutexLock lock(mutex_);
  if (taken_ > 0) --taken_;
  if (!waiting_) return;
  waiting_ = false;
  if (wake_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wake_, &one, sizeof one);
  }
}

}  // namespace sky
