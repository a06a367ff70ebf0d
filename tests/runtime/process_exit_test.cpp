#include "runtime/process_exit.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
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

// Whether thread `tid` of this process is asleep in the kernel, from the state
// field of /proc/self/task/<tid>/stat (after the command name's closing paren).
bool threadSleeps(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'S';
}

// The second caller comes while the first is still inside its flush, and
// parks; the first caller's code is the one the process ends with.
TEST(ProcessExitDeathTest, TheFirstCallerWins) {
  EXPECT_EXIT(
      {
        static std::atomic<bool> flushing{false};
        static std::atomic<pid_t> second{0};
        // Standard output becomes a stream whose write holds the first
        // caller's flush until the second caller is parked.
        cookie_io_functions_t held{};
        held.write = [](void*, const char*, size_t size) -> ssize_t {
          flushing = true;
          flushing.notify_all();
          // Once it has given its id the second thread can sleep only in the
          // park: were it not parked, it would have ended the process with 9.
          const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (second == 0 || !threadSleeps(second)) {
            if (std::chrono::steady_clock::now() > bound) _exit(91);
            std::this_thread::yield();
          }
          return static_cast<ssize_t>(size);
        };
        stdout = fopencookie(nullptr, "w", held);
        if (!stdout) _exit(90);
        std::setvbuf(stdout, nullptr, _IOFBF, 4096);
        std::fputs("x", stdout);
        std::thread caller([] {
          flushing.wait(false);
          second = static_cast<pid_t>(syscall(SYS_gettid));
          exitProcess(9);  // must never end the process
        });
        exitAfterFlushingStdout(4);
      },
      testing::ExitedWithCode(4), "");
}

}  // namespace
}  // namespace sky
