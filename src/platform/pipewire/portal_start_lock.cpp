#include "platform/pipewire/portal_start_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <utility>

namespace sky {
namespace {

using namespace std::chrono_literals;

// A start holds the lock for tens of milliseconds: a short poll keeps the
// wait behind one close to its length.
constexpr auto kPollInterval = 5ms;

// The lock file, or -1 when there is none we may use.
int openLockFile(const std::string& path) {
  // Non-blocking: a FIFO in its place must not hang the job.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the lock is ours; false when another holds it; nullopt when the
// file cannot be locked at all.
std::optional<bool> tryLock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    return std::nullopt;
  }
}

}  // namespace

std::string portalStartLockPath(const char* runtimeDir, const std::string& tokenPath) {
  if (runtimeDir && runtimeDir[0] == '/') {
    std::string dir = runtimeDir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir == "/") dir.clear();
    return dir + "/skylantern-portal.lock";
  }
  return tokenPath.substr(0, tokenPath.rfind('/') + 1) + "portal-start.lock";
}

std::string portalStartLockPathOfProcess(const std::string& tokenPath) {
  return portalStartLockPath(std::getenv("XDG_RUNTIME_DIR"), tokenPath);
}

PortalStartLock PortalStartLock::acquire(const std::string& path, std::chrono::milliseconds limit) {
  const int fd = openLockFile(path);
  if (fd < 0) return PortalStartLock(-1, Outcome::kUnusable);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::optional<bool> locked = tryLock(fd);
    if (locked && *locked) return PortalStartLock(fd, Outcome::kHeld);
    if (!locked || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return PortalStartLock(-1, locked ? Outcome::kBusy : Outcome::kUnusable);
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

PortalStartLock::PortalStartLock(PortalStartLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), outcome_(other.outcome_) {}

PortalStartLock& PortalStartLock::operator=(PortalStartLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    outcome_ = other.outcome_;
  }
  return *this;
}

PortalStartLock::~PortalStartLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace sky
