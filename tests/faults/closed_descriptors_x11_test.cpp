// A capture run started with one of its standard descriptors closed: the
// closed one leads to /dev/null, so none of the run's own descriptors takes
// its number, and the run ends as it should.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "faults/fault_rig.h"
#include "support/run_process.h"

extern char** environ;

namespace sky::test {
namespace {

using namespace std::chrono_literals;

// The helper with `closed` closed and pipes on the other two standard
// descriptors (standard error on /dev/null).
struct Started {
  pid_t pid = -1;
  UniqueFd input;
  UniqueFd output;
};

Started spawnWithClosed(int closed, const std::vector<std::string>& args) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (closed != 0) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  if (closed != 1) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (closed != 2) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, closed);
  std::vector<std::string> argv = {binaryPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (auto& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  Started child;
  const int rc = posix_spawn(&child.pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  child.input = UniqueFd(in[1]);
  child.output = UniqueFd(out[0]);
  if (rc != 0) throw std::runtime_error("posix_spawn");
  return child;
}

std::string target(pid_t pid, int fd) {
  std::error_code error;
  auto path = std::filesystem::read_symlink(
      "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
  return error ? "" : path.string();
}

TEST(ClosedDescriptorTest, EachClosedOneLeadsToDevNullAndTheRunEndsRight) {
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  ScopedEnvironment display("DISPLAY", server.display());
  const RunResult displays = runProcess({binaryPath(), "displays"});
  const std::string id = displays.out.substr(0, displays.out.find(' '));
  ASSERT_FALSE(id.empty());

  for (int closed : {0, 1, 2}) {
    SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
    Started child = spawnWithClosed(closed, {"capture", id, "320", "240", "30", "1000000"});
    if (closed != 0) {
      // Once the run is under way (its threads exist), the descriptor leads
      // where it should; then Q ends the run.
      std::this_thread::sleep_for(1s);
      EXPECT_EQ(target(child.pid, closed), "/dev/null");
      const std::string quit = "Q\n";
      EXPECT_EQ(write(child.input.get(), quit.data(), quit.size()), 2);
    }
    // With standard input closed there is nothing to read: the run ends at once.
    std::optional<int> status = reapBefore(child.pid, SteadyClock::now() + 3s);
    if (!status) {
      kill(child.pid, SIGKILL);
      waitpid(child.pid, nullptr, 0);
    }
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
  }
}

}  // namespace
}  // namespace sky::test
