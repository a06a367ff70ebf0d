/*
 * Runs one child with all three streams piped, and a single poll loop both feeds its input and
 * drains its outputs, so that neither side stalls on a full pipe. The loop ends when both outputs
 * have closed or the deadline passes; the child is then reaped under the same deadline.
 */
#include "support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/process_spawn.h"

namespace sky::test {

std::string binaryPath() { return std::string(SKY_BINARY_DIR) + "/src/app/SkylanternCapture"; }

RunResult runProcess(const std::vector<std::string>& argv, const RunOptions& options) {
  SpawnedChild child =
      spawnChild(argv, {.extraEnv = options.extraEnv, .removeEnv = options.removeEnv});
  const pid_t pid = child.pid;
  UniqueFd& in = child.input;
  UniqueFd& out = child.output;
  UniqueFd& err = child.error;
  // POLLOUT promises room for some bytes, not all. A blocking write of a large input could wait on
  // a child that is itself waiting for us to read.
  fcntl(in.get(), F_SETFL, O_NONBLOCK);
  size_t written = 0;
  if (options.input.empty() && options.closeInput) in.reset();

  RunResult result;
  const auto deadline = SteadyClock::now() + options.timeout;
  while (out.valid() || err.valid()) {
    if (SteadyClock::now() >= deadline) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    if (out.valid()) fds[n++] = {out.get(), POLLIN, 0};
    if (err.valid()) fds[n++] = {err.get(), POLLIN, 0};
    // Polled only while input remains; an idle open pipe would always be writable and make the
    // loop spin.
    if (in.valid() && written < options.input.size()) fds[n++] = {in.get(), POLLOUT, 0};
    const int ready = poll(fds, n, pollMillisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      const int fd = fds[i].fd;
      if (fd == in.get()) {
        const ssize_t k = write(fd, options.input.data() + written, options.input.size() - written);
        if (k > 0) written += static_cast<size_t>(k);
        // After an error other than EAGAIN the rest counts as written, which ends the feeding
        // while output is still collected.
        if (k < 0 && errno != EAGAIN) written = options.input.size();
        if (written == options.input.size() && options.closeInput) in.reset();
        continue;
      }
      char buffer[65536];
      const ssize_t k = read(fd, buffer, sizeof buffer);
      if (k > 0) {
        (fd == out.get() ? result.out : result.err).append(buffer, static_cast<size_t>(k));
      } else if (k == 0 || errno != EINTR) {
        (fd == out.get() ? out : err).reset();
      }
    }
  }
  // With closeInput false this is where the child sees end-of-file, before the wait for its exit.
  in.reset();
  out.reset();
  err.reset();

  // The output can end before the process does; it still gets the deadline.
  std::optional<int> status = reapBefore(pid, deadline);
  if (!status) {
    result.timedOut = true;
    kill(pid, SIGKILL);
    int killed = 0;
    // Can block without a deadline because SIGKILL cannot be caught or ignored.
    waitpid(pid, &killed, 0);
    status = killed;
  }
  if (WIFEXITED(*status) && !result.timedOut) result.exitCode = WEXITSTATUS(*status);
  if (WIFSIGNALED(*status)) result.signal = WTERMSIG(*status);
  return result;
}

}  // namespace sky::test
