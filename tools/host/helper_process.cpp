/*
 * Starts a child process with its three standard streams on pipes, and signals and reaps it.
 * spawn() makes the pipes, prepares the child's signals and process group, then keeps the host's
 * pipe ends in the returned object. The status stored by the first successful wait is shared by
 * reaping, signalling and the destructor, so a child already reaped is not touched again.
 */
#include "host/helper_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace sky::host {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // On self-assignment reset() would close the very descriptor being kept.
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

// Ownership passes to the caller, and the destructor then has nothing to close.
int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string ExitStatus::text() const {
  if (exited()) return "exit code " + std::to_string(code);
  return "signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
}

namespace {

// Through syscall(): glibc 2.36 declares its wrappers without C linkage for C++.
int openPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
void signalPidfd(int pidfd, int sig) { ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0); }

struct PipeEnds {
  UniqueFd read, write;
};

bool makePipe(PipeEnds& ends, std::string& error) {
  int fds[2];
  // Close-on-exec keeps the original descriptors out of the child. Otherwise it would hold a write
  // end of its own standard input and never see that input end.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + strerror(errno);
    return false;
  }
  ends.read = UniqueFd(fds[0]);
  ends.write = UniqueFd(fds[1]);
  return true;
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

std::unique_ptr<HelperProcess> HelperProcess::spawn(
    const std::vector<std::string>& argv, std::string& error,
    const std::optional<std::vector<std::string>>& environment) {
  if (argv.empty() || argv[0].empty()) {
    error = "no helper program given";
    return nullptr;
  }
  // The ends not moved into the child object close when this function returns. The host can then
  // see the end of the output once no other process holds a write end.
  PipeEnds in, out, err;
  if (!makePipe(in, error) || !makePipe(out, error) || !makePipe(err, error)) return nullptr;

  SpawnSetup setup;
  // The copies made by dup2 do not inherit close-on-exec, so they survive into the new program.
  posix_spawn_file_actions_adddup2(&setup.actions, in.read.get(), 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), 2);
  // The child starts with no blocked signals and the default action for the
  // ones a host commonly changes; the helper sets up its own.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  // posix_spawn ignores the mask, default signals and group set above unless their flags are
  // given.
  posix_spawnattr_setflags(&setup.attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  // The pointers refer to the caller's strings, which outlive the spawn call; the null pointer
  // ends the list.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  if (environment) {
    for (const auto& e : *environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
  }

  auto child = std::make_unique<HelperProcess>(Started{});
  // posix_spawn returns the error number instead of setting errno, hence strerror(rc) below.
  int rc = posix_spawn(&child->pid_, args[0], &setup.actions, &setup.attr, args.data(),
                       environment ? env.data() : environ);
  if (rc != 0) {
    error = "cannot start " + argv[0] + ": " + strerror(rc);
    // pid_ is unspecified after a failed spawn; a stored status keeps the destructor from killing
    // or waiting for that number.
    child->status_ = ExitStatus{};  // nothing to reap
    return nullptr;
  }
  child->input_ = std::move(in.write);
  child->output_ = std::move(out.read);
  child->errors_ = std::move(err.read);
  // The child has not been reaped yet, so its process id cannot have been reused.
  int pidfd = openPidfd(child->pid_);
  if (pidfd >= 0) child->endFd_ = UniqueFd(pidfd);  // pidfds are close-on-exec
  return child;
}

HelperProcess::HelperProcess(Started) {}

HelperProcess::~HelperProcess() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    reap();
  }
}

std::optional<ExitStatus> HelperProcess::waitFor(int flags) {
  // A child can be reaped just once, so later calls return the stored status.
  if (status_) return status_;
  int raw = 0;
  for (;;) {
    pid_t done = waitpid(pid_, &raw, flags);
    if (done == pid_) break;
    // Happens with WNOHANG while the child is still running.
    if (done == 0) return std::nullopt;
    if (errno != EINTR) {
      status_ = ExitStatus{};  // not our child any more: nothing can be learnt
      return status_;
    }
  }
  ExitStatus status;
  // Exit code 3 gives code 3 and signal 0; an end by SIGKILL gives code -1 and signal 9.
  if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  status_ = status;
  return status_;
}

std::optional<ExitStatus> HelperProcess::tryReap() { return waitFor(WNOHANG); }

// Without WNOHANG, waitFor blocks until it has a status, so the dereference always finds a value.
ExitStatus HelperProcess::reap() { return *waitFor(0); }

void HelperProcess::signal(int sig) {
  if (status_) return;
  // Through the pidfd where there is one: it can never reach a process that
  // took over the number of a child already gone.
  if (endFd_.valid()) {
    signalPidfd(endFd_.get(), sig);
  } else if (pid_ > 0) {
    ::kill(pid_, sig);
  }
}

}  // namespace sky::host
