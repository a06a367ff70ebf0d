/*
 * Turns a SpawnSetup into posix_spawn actions, starts the program and returns its pid with our
 * ends of the pipes. spawnChild has arrange() queue what each stream needs and childEnvironment()
 * build the variables, then posix_spawnp applies them. The caller has to reap the pid, which
 * reapBefore does by polling up to a deadline.
 */
#include "support/process_spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace sky::test {
namespace {

// posix_spawn's set-up, destroyed on every way out.
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnActions() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnActions() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  // The destructor frees what the init calls set up, so a copy would free it twice.
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

// Sets up `target` (0, 1 or 2) in the child; for a pipe, returns the child's
// end in `childEnd` and ours in `ourEnd`.
void arrange(SpawnActions& spawn, int target, const Stream& stream, UniqueFd& childEnd,
             UniqueFd& ourEnd) {
  // The child reads only descriptor 0, so there it gets the read end fds[0] and we keep fds[1];
  // for 1 and 2 it is the other way round.
  const bool reads = target == 0;
  switch (stream.kind) {
    case Stream::Kind::kPipe: {
      int fds[2];
      // Close-on-exec keeps the original ends out of this child and others; the dup2 copy on
      // `target` loses the flag and stays open. A stray write end in some child would hold back
      // end-of-file.
      if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
      childEnd = UniqueFd(reads ? fds[0] : fds[1]);
      ourEnd = UniqueFd(reads ? fds[1] : fds[0]);
      posix_spawn_file_actions_adddup2(&spawn.actions, childEnd.get(), target);
      return;
    }
    case Stream::Kind::kNull:
      posix_spawn_file_actions_addopen(&spawn.actions, target, "/dev/null",
                                       reads ? O_RDONLY : O_WRONLY, 0);
      return;
    case Stream::Kind::kInherit:
      return;
    case Stream::Kind::kTruncate:
      posix_spawn_file_actions_addopen(&spawn.actions, target, stream.path.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
      return;
    case Stream::Kind::kAppend:
      posix_spawn_file_actions_addopen(&spawn.actions, target, stream.path.c_str(),
                                       O_WRONLY | O_CREAT | O_APPEND, 0600);
      return;
    case Stream::Kind::kReadFrom:
      posix_spawn_file_actions_addopen(&spawn.actions, target, stream.path.c_str(), O_RDONLY, 0);
      return;
  }
}

}  // namespace

std::vector<std::string> childEnvironment(const std::vector<std::string>& extra,
                                          const std::vector<std::string>& removed) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool dropped = false;
    for (const auto& r : removed) dropped = dropped || name == r;
    // With extra "HOME=/tmp/a", an inherited "HOME=/root" is dropped because both names are
    // "HOME".
    for (const auto& added : extra) dropped = dropped || name == added.substr(0, added.find('='));
    if (!dropped) env.emplace_back(entry);
  }
  // `removed` does not filter these: a name in both lists ends up with the value from `extra`.
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

SpawnedChild spawnChild(const std::vector<std::string>& argv, const SpawnSetup& setup) {
  if (argv.empty()) throw std::runtime_error("no program to start");
  SpawnActions spawn;
  SpawnedChild child;
  // Closed on return, which matters for reading: while we held the child's write end, its output
  // would never reach end-of-file.
  UniqueFd childEnds[3];
  arrange(spawn, 0, setup.input, childEnds[0], child.input);
  arrange(spawn, 1, setup.output, childEnds[1], child.output);
  arrange(spawn, 2, setup.error, childEnds[2], child.error);
  if (setup.ownProcessGroup) {
    posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered by the child's own pid.
    posix_spawnattr_setpgroup(&spawn.attributes, 0);
  }

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStrings = childEnvironment(setup.extraEnv, setup.removeEnv);
  std::vector<char*> env;
  // Pointers are taken only once envStrings is complete, as growing the vector could move the
  // characters. It must stay alive until posix_spawnp returns.
  for (auto& e : envStrings) env.push_back(e.data());
  env.push_back(nullptr);

  const int rc =
      posix_spawnp(&child.pid, args[0], &spawn.actions, &spawn.attributes, args.data(), env.data());
  // posix_spawnp returns the error number itself rather than setting errno.
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(rc));
  return child;
}

std::optional<int> reapBefore(pid_t pid, SteadyClock::time_point deadline, size_t* peakKilobytes) {
  for (;;) {
    int status = 0;
    rusage usage{};
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) {
      if (peakKilobytes) *peakKilobytes = static_cast<size_t>(usage.ru_maxrss);
      return status;
    }
    if (done < 0 && errno != EINTR) return std::nullopt;
    // Checked after wait4, so a child that has already ended is reaped even when the deadline is
    // past. With no value for a child still running, the caller still has to reap it.
    if (SteadyClock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int pollMillisecondsUntil(SteadyClock::time_point deadline) {
  // The cast rounds down: 0.9 ms left gives 0, so poll() returns at once and the caller checks the
  // deadline again.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace sky::test
