/*
 * Runs one child whose standard streams may be pipes and keeps what it prints in memory. The
 * reading calls share one poll step that fills both buffers, so error output is drained while a
 * test waits for standard output. A timeout becomes one deadline that bounds all the steps of a
 * wait together. The exit status is stored when the child is reaped, and later signals and waits
 * look at it first, because a child can be reaped just once.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace sky::test {

using namespace std::chrono_literals;

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options)
    : ownGroup_(options.ownProcessGroup), stopGrace_(options.stopGrace) {
  SpawnedChild child = spawnChild(argv, {.input = options.input,
                                         .output = options.output,
                                         .error = options.error,
                                         .extraEnv = options.extraEnv,
                                         .removeEnv = options.removeEnv,
                                         .ownProcessGroup = options.ownProcessGroup});
  pid_ = child.pid;
  input_ = std::move(child.input);
  outputFd_ = std::move(child.output);
  errorFd_ = std::move(child.error);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      ownGroup_(other.ownGroup_),
      stopGrace_(other.stopGrace_),
      input_(std::move(other.input_)),
      outputFd_(std::move(other.outputFd_)),
      errorFd_(std::move(other.errorFd_)),
      output_(std::move(other.output_)),
      error_(std::move(other.error_)),
      exit_(other.exit_) {
  // The moved-from object must give up the child: with -1 its destructor's stop() returns at once,
  // where otherwise it would end the child that the new object holds.
  other.pid_ = -1;
}

ChildProcess::~ChildProcess() { stop(stopGrace_); }

bool ChildProcess::write(std::string_view bytes) {
  while (input_.valid() && !bytes.empty()) {
    const ssize_t n = ::write(input_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A pipe may take only part of the bytes; the loop offers the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return input_.valid();
}

bool ChildProcess::writeWithoutWaiting(std::string_view bytes) {
  if (!input_.valid()) return false;
  const int flags = fcntl(input_.get(), F_GETFL);
  // The old flags are put back after the attempt, so that write() still blocks on a full pipe.
  fcntl(input_.get(), F_SETFL, flags | O_NONBLOCK);
  ssize_t n;
  do {
    n = ::write(input_.get(), bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  fcntl(input_.get(), F_SETFL, flags);
  return n == static_cast<ssize_t>(bytes.size());
}

void ChildProcess::closeInput() { input_.reset(); }

void ChildProcess::closeOutput() { outputFd_.reset(); }

bool ChildProcess::readAvailable(SteadyClock::time_point deadline) {
  pollfd fds[2];
  int n = 0;
  if (outputFd_.valid()) fds[n++] = {outputFd_.get(), POLLIN, 0};
  if (errorFd_.valid()) fds[n++] = {errorFd_.get(), POLLIN, 0};
  if (n == 0) return false;
  // A timeout or an interrupted poll also returns true, as a pipe is still open; the loops that
  // call this check the deadline themselves.
  if (poll(fds, n, pollMillisecondsUntil(deadline)) <= 0) return true;
  for (int i = 0; i < n; ++i) {
    if (!fds[i].revents) continue;
    const bool isOutput = fds[i].fd == outputFd_.get();
    char buffer[65536];
    const ssize_t k = read(fds[i].fd, buffer, sizeof buffer);
    if (k > 0) {
      (isOutput ? output_ : error_).append(buffer, static_cast<size_t>(k));
    } else if (k == 0 || errno != EINTR) {
      (isOutput ? outputFd_ : errorFd_).reset();
    }
  }
  return true;
}

bool ChildProcess::readSome(std::chrono::milliseconds timeout) {
  if (!outputFd_.valid()) return false;
  readAvailable(SteadyClock::now() + timeout);
  return outputFd_.valid();
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  for (;;) {
    // Buffered text is searched before the deadline is checked: "READY\nab" gives READY without a
    // read and leaves "ab". An unfinished last line stays in output_.
    if (const size_t end = output_.find('\n'); end != std::string::npos) {
      std::string line = output_.substr(0, end);
      output_.erase(0, end + 1);
      return line;
    }
    if (!outputFd_.valid() || SteadyClock::now() >= deadline) return std::nullopt;
    readAvailable(deadline);
  }
}

bool ChildProcess::readUntil(const std::function<bool(const std::string&)>& done,
                             std::chrono::milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  while (!done(output_)) {
    if (!outputFd_.valid() || SteadyClock::now() >= deadline) return false;
    readAvailable(deadline);
  }
  return true;
}

void ChildProcess::signal(int sig) {
  // Once the child is reaped its number may pass to another process, so nothing is sent after
  // exit_ is set. A negative number addresses the whole group.
  if (pid_ > 0 && !exit_) kill(ownGroup_ ? -pid_ : pid_, sig);
}

bool ChildProcess::recordExit(std::optional<int> status) {
  if (!status) return false;
  // Exit code 3 is stored as {3, 0}, death by SIGKILL as {-1, 9}.
  exit_ = WIFEXITED(*status) ? ExitStatus{WEXITSTATUS(*status), 0}
                             : ExitStatus{-1, WIFSIGNALED(*status) ? WTERMSIG(*status) : 0};
  return true;
}

std::optional<ExitStatus> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
  if (!exit_ && pid_ > 0) recordExit(reapBefore(pid_, SteadyClock::now() + timeout));
  return exit_;
}

std::optional<int> ChildProcess::finish(std::chrono::milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  // Keep reading so a child that writes at its end is not blocked on a full pipe.
  while ((outputFd_.valid() || errorFd_.valid()) && SteadyClock::now() < deadline) {
    readAvailable(deadline);
  }
  // Reading may have used up part of the time: if the pipes end 1.5 s into a timeout of 2 s, the
  // child has 0.5 s left to exit.
  if (!exit_ && pid_ > 0 && !recordExit(reapBefore(pid_, deadline))) {
    // This must come before recordExit(), since signal() does nothing once exit_ is set.
    signal(SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    recordExit(status);
    return std::nullopt;
  }
  if (!exit_ || exit_->signal != 0) return std::nullopt;
  return exit_->exitCode;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ < 0) return;
  // Closed before the wait, so that a child reading its input sees the end and can leave by itself
  // within `grace`.
  input_.reset();
  outputFd_.reset();
  errorFd_.reset();
  if (!waitExit(grace)) {
    signal(SIGTERM);
    if (!waitExit(2s)) {
      signal(SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      recordExit(status);
    }
  }
  // Whatever the child started and left behind in its group.
  if (ownGroup_) kill(-pid_, SIGKILL);
  // Makes a second stop() do nothing, such as the destructor's after an explicit call.
  pid_ = -1;
}

}  // namespace sky::test
