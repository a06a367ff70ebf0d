/*
 * Runs emit_until_closed as a child process, closes the pipe it writes to while it is still
 * sending, and checks how it ended. A separate process is needed because its real exit status is
 * what counts.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/framed_reader.h"

extern char** environ;

namespace sky {
namespace {

TEST(HostGoesAwayTest, WriterExitsZeroWhenTheReaderClosesMidStream) {
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // A read end left open in the child would keep the pipe alive, and its writes would block
  // instead of failing.
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::string path = std::string(SKY_BINARY_DIR) + "/tests/channel/emit_until_closed";
  char* argv[] = {path.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  // While the parent held this end, the read of stderr below would never reach its end.
  close(err[1]);

  // Read some whole messages and a little more, then hang up mid-stream.
  std::string received;
  char buffer[7777];
  while (received.size() < 200000) {
    ssize_t n = read(out[0], buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    received.append(buffer, n);
  }
  close(out[0]);

  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  std::string errText;
  ssize_t n;
  while ((n = read(err[0], buffer, sizeof buffer)) > 0) errText.append(buffer, n);
  close(err[0]);

  ASSERT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(errText, "");
  // What did arrive parses whole up to the cut.
  auto stream = test::parseFramedStream(received);
  // The largest message is 16000 bytes plus a header of 9, so 200000 bytes hold at least 12 whole
  // ones.
  EXPECT_GT(stream.messages.size(), 10u);
  EXPECT_TRUE(stream.error.empty() || stream.error.starts_with("truncated")) << stream.error;
}

}  // namespace
}  // namespace sky
