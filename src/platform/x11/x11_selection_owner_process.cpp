#include "platform/x11/x11_selection_owner_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/x11_selection_server.h"
#include "platform/x11/x11_selection_window.h"

namespace sky {
namespace {

// Taking the selection means connecting to the display and two round trips.
constexpr std::chrono::milliseconds kChildAnswerWait{5000};
constexpr uint8_t kDone = 1;
constexpr uint8_t kFailed = 0;

// Stream framing. The selection to acquire: a u32 length and its name. A list
// of offers: a u32 count, then per offer a u32 count of targets, each a u32
// length and the name, then a u32 length and the bytes.
bool sendAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool sendCount(int fd, size_t count) {
  const auto value = static_cast<uint32_t>(count);
  return sendAll(fd, &value, sizeof value);
}

bool sendSized(int fd, std::string_view bytes) {
  const auto size = static_cast<uint32_t>(bytes.size());
  return sendAll(fd, &size, sizeof size) && sendAll(fd, bytes.data(), bytes.size());
}

// Blocking; false at end of stream or on an error.
bool receiveAll(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> receiveSized(int fd) {
  uint32_t size = 0;
  if (!receiveAll(fd, &size, sizeof size)) return std::nullopt;
  std::string bytes(size, '\0');
  if (!receiveAll(fd, bytes.data(), size)) return std::nullopt;
  return bytes;
}

bool receiveOffers(int fd, X11SelectionServer& server) {
  uint32_t count = 0;
  if (!receiveAll(fd, &count, sizeof count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t targetCount = 0;
    if (!receiveAll(fd, &targetCount, sizeof targetCount)) return false;
    std::vector<std::string> targets;
    for (uint32_t t = 0; t < targetCount; ++t) {
      auto target = receiveSized(fd);
      if (!target) return false;
      targets.push_back(std::move(*target));
    }
    auto bytes = receiveSized(fd);
    if (!bytes) return false;
    // One copy, however many targets serve it.
    auto shared = std::make_shared<const std::string>(std::move(*bytes));
    for (const auto& target : targets) server.offer(target, shared);
  }
  return true;
}

void report(int fd, bool done) {
  const uint8_t byte = done ? kDone : kFailed;
  sendAll(fd, &byte, 1);
}

// A new session, standard streams on /dev/null, the channel on descriptor 3
// and every other descriptor closed: the host's pipes must not stay open in a
// process that may live for hours. Returns the channel.
int detach(int channel) {
  setsid();
  const int kept = fcntl(channel, F_DUPFD_CLOEXEC, 3);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd <= 2; ++fd) {
    if (null < 0 || dup2(null, fd) < 0) close(fd);
  }
  if (kept < 0 || dup2(kept, 3) < 0) {
    closefrom(3);
    return -1;
  }
  closefrom(4);
  // Holding our working directory would keep its file system busy.
  [[maybe_unused]] const int stays = chdir("/");
  return 3;
}

void serve(X11SelectionServer& server, int channel) {
  xcb_connection_t* c = server.window().connection();
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      XcbReply<xcb_generic_event_t> owned(event);
      server.onEvent(*event);
    }
    const auto stalledAt = server.dropStalledTransfers(std::chrono::steady_clock::now());
    if (xcb_connection_has_error(c)) return;
    if (!server.owns() && !server.busy()) {
      // The last answers, the empty piece that ends a transfer above all,
      // may still wait in XCB's buffer: they must reach the server first.
      server.window().sync();
      return;
    }
    xcb_flush(c);

    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {channel, POLLIN, 0}};
    const int timeout = stalledAt ? pollTimeoutUntil(*stalledAt) : -1;
    if (poll(fds, channel >= 0 ? 2 : 1, timeout) < 0 && errno != EINTR) return;
    if (channel >= 0 && fds[1].revents != 0) {
      if (receiveOffers(channel, server)) {
        report(channel, server.owns());
      } else {
        close(channel);  // the parent is done (or gone): serve on alone
        channel = -1;
      }
    }
  }
}

[[noreturn]] void runOwnerChild(int channel) {
  channel = detach(channel);
  // Nothing is done until the parent names the selection; a parent that ends
  // without doing so ends us too.
  auto selection = channel >= 0 ? receiveSized(channel) : std::nullopt;
  if (!selection) _exit(0);
  auto x = X11SelectionWindow::open(deadlineIn(kX11ServerAnswerLimit));
  if (!x) {
    report(channel, false);
    _exit(0);
  }
  X11SelectionServer server(std::move(*x), *selection);
  const bool owned = server.acquire();
  report(channel, owned);
  if (owned) serve(server, channel);
  // No destructors, no atexit handlers, no stdio: this is a copy of the
  // parent's process image and none of that is ours to run or flush.
  _exit(0);
}

}  // namespace

std::unique_ptr<X11SelectionOwnerProcess> X11SelectionOwnerProcess::spawn() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return nullptr;
  }
  if (pid == 0) {
    close(fds[0]);
    runOwnerChild(fds[1]);
  }
  close(fds[1]);
  return std::make_unique<X11SelectionOwnerProcess>(Forked{}, pid, fds[0]);
}

bool X11SelectionOwnerProcess::acquire(std::string_view selection) {
  if (sendSized(channel_, selection) && answer()) return true;
  // A child that failed, or is stuck, is of no use: end it and collect it.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  return false;
}

bool X11SelectionOwnerProcess::offer(const Offers& offers) {
  bool sent = sendCount(channel_, offers.size());
  for (const auto& [targets, bytes] : offers) {
    sent = sent && sendCount(channel_, targets.size());
    for (const auto& target : targets) sent = sent && sendSized(channel_, target);
    sent = sent && sendSized(channel_, bytes);
  }
  return sent && answer();
}

bool X11SelectionOwnerProcess::answer() {
  pollfd fd{channel_, POLLIN, 0};
  const SteadyTime deadline = deadlineIn(kChildAnswerWait);
  for (;;) {
    const int timeout = pollTimeoutUntil(deadline);
    if (timeout == 0) return false;
    int ready = poll(&fd, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    uint8_t byte = kFailed;
    return receiveAll(channel_, &byte, 1) && byte == kDone;
  }
}

X11SelectionOwnerProcess::~X11SelectionOwnerProcess() { close(channel_); }

}  // namespace sky
