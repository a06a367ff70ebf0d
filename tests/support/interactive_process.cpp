/*
 * Starts a child with three pipes and lets a test talk to it while it runs. Output and error text
 * are gathered by one poll step, which the waiting calls repeat until their deadline. A descriptor
 * of -1 means closed throughout, and the loops use that to see that a stream has ended. Once
 * waitForExit() has reaped the child, the destructor neither kills nor awaits it.
 */
#include "support/interactive_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace sky::test {
namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
  // The cast drops fractions, so 0.4 ms left gives 0 and poll() then only checks without waiting.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

InteractiveProcess::InteractiveProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extraEnv,
                           const std::vector<std::string>& removeEnv) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the pipes' original descriptors out of the child; the copies that dup2
  // makes on 0, 1 and 2 stay open. If the child inherited the write end of its own input, it would
  // never see that input end.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool removed = false;
    // The "=" makes the whole name match: removing HOME leaves HOMEPAGE in place.
    for (const auto& name : removeEnv) removed = removed || entry.starts_with(name + "=");
    if (!removed) envStrings.push_back(std::move(entry));
  }
  envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> env;
  // Pointers are taken only after the last insertion, because a growing vector moves its strings.
  for (auto& e : envStrings) env.push_back(e.data());
  env.push_back(nullptr);

  // posix_spawn() does not search PATH, so argv[0] must be a path to the program.
  int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends are closed here too; while this process held the write ends, reading the
  // output would never reach its end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  outFd_ = out[0];
  errFd_ = err[0];
  // The destructor does not run when a constructor throws, so the remaining ends are closed by
  // hand.
  if (rc != 0) {
    closeFd(in_);
    closeFd(outFd_);
    closeFd(errFd_);
    throw std::runtime_error("posix_spawn failed: " + std::string(strerror(rc)));
  }
}

InteractiveProcess::~InteractiveProcess() {
  closeFd(in_);
  if (!exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  closeFd(outFd_);
  closeFd(errFd_);
}

bool InteractiveProcess::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void InteractiveProcess::closeInput() { closeFd(in_); }

void InteractiveProcess::readAvailable(int timeoutMs) {
  pollfd fds[2];
  int n = 0;
  if (outFd_ >= 0) fds[n++] = {outFd_, POLLIN, 0};
  if (errFd_ >= 0) fds[n++] = {errFd_, POLLIN, 0};
  if (n == 0) return;
  if (poll(fds, n, timeoutMs) <= 0) return;
  for (int i = 0; i < n; ++i) {
    if (!fds[i].revents) continue;
    // A reference to the member, so that closeFd() below also marks the stream as ended.
    int& fd = fds[i].fd == outFd_ ? outFd_ : errFd_;
    char buffer[65536];
    ssize_t k = read(fd, buffer, sizeof buffer);
    if (k > 0) {
      (&fd == &outFd_ ? out_ : err_).append(buffer, static_cast<size_t>(k));
    } else if (k == 0 || errno != EINTR) {
      closeFd(fd);
    }
  }
}

bool InteractiveProcess::readUntil(const std::function<bool(const std::string&)>& done,
                             std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done(out_)) {
    // `done` is tested before this check, so text that has already arrived counts even with a
    // timeout of zero.
    if (outFd_ < 0 || Clock::now() >= deadline) return false;
    readAvailable(msLeft(deadline));
  }
  return true;
}

std::optional<int> InteractiveProcess::waitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Keep reading so a child that writes at its end is not blocked on a full pipe.
  while (outFd_ >= 0 || errFd_ >= 0) {
    if (Clock::now() >= deadline) break;
    readAvailable(msLeft(deadline));
  }
  int status = 0;
  for (;;) {
    // Polled with WNOHANG, since waitpid() takes no timeout. Asking before the deadline check
    // means that a child which has already ended still yields its code when the reading took all
    // the time.
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      // Set after the reaping, so that the destructor does not signal a number that may belong to
      // another process by then.
      exited_ = true;
      return std::nullopt;
    }
    usleep(1000);
  }
  exited_ = true;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

}  // namespace sky::test
