#include "cursor/run_cursor.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "cursor/cursor_monitor.h"
#include "cursor/cursor_reference_table.h"

namespace sky {
namespace {

// Reads and discards until the end of input or a read error.
void drainInput(int fd) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

}  // namespace

void runCursor(CursorSource& source, FramedOutput& output, ExitFn exit, TaskQueue& ticks,
               int inputFd) {
  // Set-up reaches the window system, which may be slow or never answer; it
  // runs on the tick queue, so this thread reads input from the start and the
  // end of input ends the run whatever set-up is doing.
  auto timer = std::make_shared<std::unique_ptr<RepeatingTimer>>();  // used on `ticks` only
  ticks.post([&source, &output, &ticks, timer, exit] {
    ticks.assertCurrent();
    // Shared with the timer's task, so a tick under way when a test's run
    // returns still has its monitor.
    auto monitor = std::make_shared<CursorMonitor>(
        ticks, source, buildReferenceTable(source),
        [&output](std::string_view name) { output.info("CURSOR " + std::string(name)); });
    // The tick holds the timer weakly: the timer holds the tick.
    std::weak_ptr<std::unique_ptr<RepeatingTimer>> weakTimer = timer;
    *timer = ticks.startRepeating(kCursorTickInterval, kCursorTickInterval,
                                  [monitor, &ticks, weakTimer, exit] {
                                    ticks.assertCurrent();
                                    if (monitor->tick()) return;
                                    if (auto held = weakTimer.lock(); held && *held)
                                      (*held)->cancel();
                                    exit(0);
                                  });
  });
  drainInput(inputFd);
  exit(0);
  ticks.post([timer, &ticks] {
    ticks.assertCurrent();
    if (*timer) (*timer)->cancel();
  });
}

}  // namespace sky
