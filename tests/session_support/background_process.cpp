/*
 * Runs a child process beside a test and talks to it through optional pipes. The constructor sets
 * up the descriptors and environment, spawns the child and keeps the parent's pipe ends; reads
 * gather in output_, from which readLine takes whole lines. waitExit reaps the child once and
 * remembers the status in exit_, which signal and the destructor rely on.
 */
#include "session_support/background_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace sky::test {

using namespace std::chrono_literals;

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const BackgroundOptions& options) {
  int inPipe[2] = {-1, -1};
  int outPipe[2] = {-1, -1};
  // O_CLOEXEC keeps the pipe ends out of spawned programs; the dup2 copies made below do not carry
  // the flag, so the child keeps just those.
  if (options.pipeInput && pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  if (options.pipeOutput && pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.pipeInput) {
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (options.pipeOutput) {
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool removed = false;
    // The "=" makes the whole name match: removing "FOO" leaves "FOOBAR=1" in place.
    for (const auto& name : options.removeEnv) removed = removed || entry.starts_with(name + "=");
    if (!removed) envStrings.push_back(std::move(entry));
  }
  // Added after the removal, so a name in both lists ends up with the extra value.
  for (const auto& e : options.extraEnv) envStrings.push_back(e);
  // Pointers are taken only once envStrings is complete, since growing it could move the strings
  // they point into.
  std::vector<char*> env;
  for (auto& e : envStrings) env.push_back(e.data());
  env.push_back(nullptr);

  const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copies of the child's ends; while it held the write end of the
  // output, a read would never see the end.
  if (options.pipeInput) close(inPipe[0]);
  if (options.pipeOutput) close(outPipe[1]);
  // posix_spawn returns the error number itself, so rc and not errno goes into the message.
  if (rc != 0) {
    if (options.pipeInput) close(inPipe[1]);
    if (options.pipeOutput) close(outPipe[0]);
    throw std::runtime_error("posix_spawn " + argv[0] + ": " + strerror(rc));
  }
  in_ = options.pipeInput ? inPipe[1] : -1;
  out_ = options.pipeOutput ? outPipe[0] : -1;
}

// Closing the pipes first lets a child that reads to the end of its input finish by itself. After
// that the waits add up to about 7 seconds at most.
BackgroundProcess::~BackgroundProcess() {
  closeInput();
  closeOutput();
  if (!waitExit(0ms)) {
    signal(SIGTERM);
    if (!waitExit(2000ms)) {
      signal(SIGKILL);
      waitExit(5000ms);
    }
  }
}

bool BackgroundProcess::write(const std::string& bytes) {
  size_t done = 0;
  while (in_ >= 0 && done < bytes.size()) {
    const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return in_ >= 0;
}

void BackgroundProcess::closeInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void BackgroundProcess::closeOutput() {
  if (out_ >= 0) close(out_);
  out_ = -1;
}

// True also covers a timeout with nothing read, so a caller must keep its own deadline, as
// readLine does.
bool BackgroundProcess::readSome(std::chrono::milliseconds timeout) {
  if (out_ < 0) return false;
  pollfd p{out_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return true;
  char buffer[65536];
  const ssize_t n = read(out_, buffer, sizeof buffer);
  if (n <= 0) return false;
  output_.append(buffer, static_cast<size_t>(n));
  return true;
}

// Bytes after the line feed, and a last line without one, stay in output_ for a later call.
std::optional<std::string> BackgroundProcess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (const size_t end = output_.find('\n'); end != std::string::npos) {
      std::string line = output_.substr(0, end);
      output_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms || !readSome(left)) return std::nullopt;
  }
}

// Once the child is reaped its pid may belong to another process, hence the check of exit_.
void BackgroundProcess::signal(int sig) {
  if (pid_ > 0 && !exit_) kill(pid_, sig);
}

std::optional<ExitStatus> BackgroundProcess::waitExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exit_) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A child that calls exit(3) gives {3, 0}; one ended by SIGKILL gives {-1, 9}.
      exit_ = WIFEXITED(status) ? ExitStatus{WEXITSTATUS(status), 0}
                                : ExitStatus{-1, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
      break;
    }
    // The deadline is tested after waitpid, so a timeout of 0 still polls once.
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  return exit_;
}

}  // namespace sky::test
