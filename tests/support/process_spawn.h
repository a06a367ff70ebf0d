#pragma once
// What every test helper that starts a program shares: the environment it
// gets, where its standard streams go, posix_spawn, and waiting for its end
// with a deadline.
//
//   SpawnedChild child = spawnChild(argv, {.input = Stream::null(), .output = Stream::pipe()});
//   read(child.output.get(), ...);
//   std::optional<int> status = reapBefore(child.pid, deadline);
//
// No shell: the arguments go to posix_spawnp as they are.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/helper_process.h"

namespace sky::test {

using SteadyClock = std::chrono::steady_clock;

// The reference host's owned file descriptor, closed when it goes.
using UniqueFd = host::UniqueFd;

// Where one standard stream of the child goes.
struct Stream {
  enum class Kind { kPipe, kNull, kInherit, kTruncate, kAppend, kReadFrom };
  Kind kind = Kind::kPipe;
  std::string path;  // kTruncate, kAppend, kReadFrom

  static Stream pipe() { return {}; }
  static Stream null() { return {Kind::kNull, {}}; }
  static Stream inherit() { return {Kind::kInherit, {}}; }
  static Stream truncate(std::string path) { return {Kind::kTruncate, std::move(path)}; }
  static Stream append(std::string path) { return {Kind::kAppend, std::move(path)}; }
  static Stream readFrom(std::string path) { return {Kind::kReadFrom, std::move(path)}; }
};

struct SpawnSetup {
  Stream input;
  Stream output;
  Stream error;
  std::vector<std::string> extraEnv;   // "NAME=value", replacing an inherited NAME
  std::vector<std::string> removeEnv;  // names taken out of the environment
  bool ownProcessGroup = false;        // the child leads a group of its own
};

// The child and our ends of the streams set up as Stream::pipe().
struct SpawnedChild {
  pid_t pid = -1;
  UniqueFd input;
  UniqueFd output;
  UniqueFd error;
};

// The test's environment without `removed`, with `extra` in place of any
// inherited variable of the same name.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra,
                                          const std::vector<std::string>& removed);

// Throws std::runtime_error when a pipe cannot be made or the program cannot
// be started.
SpawnedChild spawnChild(const std::vector<std::string>& argv, const SpawnSetup& setup);

// The wait status once `pid` has ended; no value when it still runs at
// `deadline` (or cannot be waited for). `peakKilobytes`, when given, gets the
// largest resident set the child had: which counts what this process held
// when it spawned the child (posix_spawn's child shares our memory until it
// execs).
std::optional<int> reapBefore(pid_t pid, SteadyClock::time_point deadline,
                              size_t* peakKilobytes = nullptr);

// What is left until `deadline` for poll(): 0 once it has passed.
int pollMillisecondsUntil(SteadyClock::time_point deadline);

}  // namespace sky::test
