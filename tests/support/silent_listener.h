#pragma once
// A Unix socket that takes connections and never answers them: a display, a
// bus or a daemon that has stopped responding.
//
//   auto bus = SilentListener::atPath(dir + "/bus");     // "unix:path=" + bus->path()
//   auto x = SilentListener::xDisplay();                 // "DISPLAY=:" + x->display()
//
// Connections wait in the socket's backlog: a client's connect succeeds and
// its reads block. The socket closes with the object.
//
//   ASSERT_TRUE(x->waitForClient(5s));     // the program under test is stuck on us now

#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace sky::test {

class SilentListener {
 public:
  // No value when the socket cannot be made.
  static std::optional<SilentListener> atPath(const std::string& path);
  // An abstract socket where X clients look first for display :n, for an n
  // that no server uses.
  static std::optional<SilentListener> xDisplay();

  SilentListener(SilentListener&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), display_(other.display_) {
    other.path_.clear();
  }
  SilentListener& operator=(SilentListener&&) = delete;
  ~SilentListener();

  const std::string& path() const { return path_; }
  // True once a client's connection waits in the backlog; it stays there.
  bool waitForClient(std::chrono::milliseconds timeout) const;
  // Takes the next client's connection and closes it at once, as a server
  // that refuses every client does; false when none came within `timeout`.
  bool hangUpOnClient(std::chrono::milliseconds timeout) const;
  int display() const { return display_; }

 private:
  SilentListener(int fd, std::string path, int display)
      : fd_(fd), path_(std::move(path)), display_(display) {}

  int fd_;
  std::string path_;  // empty for an abstract socket
  int display_;       // -1 unless an X display
};

}  // namespace sky::test
