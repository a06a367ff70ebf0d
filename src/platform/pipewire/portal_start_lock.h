#pragma once
// Our processes start their portal screen casts one at a time.
//
//   PortalStartLock lock = PortalStartLock::acquire(portalStartLockPathOfProcess(tokenPath), 15s);
//   if (lock.outcome() == PortalStartLock::Outcome::kBusy) return Error(PipeWireErrc::kPortalBusy);
//   ... load the token, CreateSession, SelectSources, Start, store the new token ...
//
// xdg-desktop-portal takes a restore token out of its permission store when
// SelectSources names it, and puts it back only once Start has answered. A
// second start with the same token in between finds none: the portal shows
// its dialog, which nobody answers for a capture, and GNOME's backend dies
// when that session is closed with its dialog open, ending every other cast
// it serves. So a start holds an exclusive flock on one file of the user's
// session from reading the token to storing the one Start answers.
//
// The file is `$XDG_RUNTIME_DIR/skylantern-portal.lock` (without an absolute
// XDG_RUNTIME_DIR: `portal-start.lock` beside the token file). It is opened
// without following a symbolic link, created with mode 0600, and used only
// when it is a regular file of this user; it holds nothing. A file that
// cannot be used (none can be made, a link, a FIFO, a directory, another
// user's file) is left as it is and the start goes on unserialised, as it did
// before there was a lock: a stray file never stops a capture.

#include <chrono>
#include <optional>
#include <string>

namespace sky {

std::string portalStartLockPath(const char* runtimeDir, const std::string& tokenPath);

// The same, from this process's environment.
std::string portalStartLockPathOfProcess(const std::string& tokenPath);

class PortalStartLock {
 public:
  enum class Outcome {
    kHeld,      // ours until destruction
    kUnusable,  // no lock to take: go on without one
    kBusy,      // another process held it for all of `limit`
  };

  // Waits up to `limit` for the lock on `path`.
  static PortalStartLock acquire(const std::string& path, std::chrono::milliseconds limit);

  PortalStartLock(PortalStartLock&& other) noexcept;
  PortalStartLock& operator=(PortalStartLock&& other) noexcept;
  PortalStartLock(const PortalStartLock&) = delete;
  PortalStartLock& operator=(const PortalStartLock&) = delete;
  ~PortalStartLock();

  Outcome outcome() const { return outcome_; }

 private:
  PortalStartLock(int fd, Outcome outcome) : fd_(fd), outcome_(outcome) {}

  int fd_ = -1;  // open while held; closing releases the lock
  Outcome outcome_;
};

}  // namespace sky
