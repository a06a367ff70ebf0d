/*
 * Makes a listening Unix socket, at a path or under an abstract X display name, and leaves clients
 * in its backlog unless hangUpOnClient takes one. The object owns the descriptor and the socket
 * file.
 */
#include "support/silent_listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace sky::test {
namespace {

// Binds and listens on `name` (a leading NUL: abstract); -1 on failure.
int listenOn(const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Leaves at least one zero byte after the name in sun_path.
  if (name.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, name.data(), name.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Counts only the name's bytes, since trailing zeros would become part of an abstract name:
  // "X900" in its directory is 19 bytes, 20 with the leading NUL.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(fd, 64) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::optional<SilentListener> SilentListener::atPath(const std::string& path) {
  const int fd = listenOn(path);
  if (fd < 0) return std::nullopt;
  return SilentListener(fd, path, -1);
}

std::optional<SilentListener> SilentListener::xDisplay() {
  for (int n = 900; n < 1000; ++n) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    std::error_code ignored;
    // Skips numbers with a socket file; an abstract name already taken makes bind fail, and the
    // loop tries the next.
    if (std::filesystem::exists(socket, ignored)) continue;
    const int fd = listenOn(std::string(1, '\0') + socket);
    if (fd >= 0) return SilentListener(fd, "", n);
  }
  return std::nullopt;
}

bool SilentListener::waitForClient(std::chrono::milliseconds timeout) const {
  pollfd waiting{fd_, POLLIN, 0};
  // A listening socket turns readable when a connection is pending; timeout and error both give
  // false.
  return poll(&waiting, 1, static_cast<int>(timeout.count())) == 1;
}

bool SilentListener::hangUpOnClient(std::chrono::milliseconds timeout) const {
  if (!waitForClient(timeout)) return false;
  const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return false;
  close(client);
  return true;
}

SilentListener::~SilentListener() {
  // A moved-from object holds -1 and must neither close nor unlink what the new owner uses.
  if (fd_ < 0) return;
  close(fd_);
  if (!path_.empty()) unlink(path_.c_str());
}

}  // namespace sky::test
