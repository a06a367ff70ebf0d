#include "runtime/process_exit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace sky {
namespace {

TEST(ProcessExitDeathTest, EndsWithTheGivenCode) {
  EXPECT_EXIT(exitProcess(3), testing::ExitedWithCode(3), "");
  EXPECT_EXIT(realExit()(2), testing::ExitedWithCode(2), "");
}

TEST(ProcessExitDeathTest, OneShotFormFlushesBufferedOutput) {
  // Buffered standard error would be lost by a bare _exit; stdout is the
  // product's case, stderr is what the death test can see.
  EXPECT_EXIT(
      {
        std::setvbuf(stdout, nullptr, _IOFBF, 4096);
        std::fputs("flushed\n", stdout);
        std::fflush(stderr);
        dup2(2, 1);  // what reaches stdout now reaches the death test's stderr
        exitAfterFlushingStdout(0);
      },
      testing::ExitedWithCode(0), "flushed");
}

TEST(ProcessExitDeathTest, TheFirstCallerWins) {
  // The second caller runs while the first is still flushing a blocked pipe;
  // it must park, and the first caller's code is the one the process ends with.
  EXPECT_EXIT(
      {
        int fds[2];
        if (pipe(fds) != 0) _exit(90);
        dup2(fds[1], 1);
        // Fill the pipe, so the flush of even one buffered byte blocks.
        fcntl(1, F_SETFL, O_NONBLOCK);
        char block[4096] = {};
        while (write(1, block, sizeof block) > 0) {
        }
        fcntl(1, F_SETFL, 0);
        std::fputs("x", stdout);
        std::thread second([] {
          usleep(100000);
          exitProcess(9);  // must never end the process
        });
        std::thread drain([fd = fds[0]] {
          usleep(300000);
          char buffer[65536];
          while (read(fd, buffer, sizeof buffer) > 0) {
          }
        });
        exitAfterFlushingStdout(4);
      },
      testing::ExitedWithCode(4), "");
}

}  // namespace
}  // namespace sky
