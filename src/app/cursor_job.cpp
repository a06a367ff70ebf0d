#include <unistd.h>

#include "app/job_table.h"
#include "channel/framed_output.h"
#include "cursor/run_cursor.h"
#include "runtime/serial_queue.h"

namespace sky {

// The ticks run on a queue of their own; this (the main) thread drains
// standard input and ends the process at its end.
int runCursorJob(const JobContext& context) {
  std::unique_ptr<CursorSource> source = context.platform.cursorSource();
  SerialQueue ticks("cursor");
  runCursor(*source, processOutput(), realExit(), ticks, STDIN_FILENO);
  return 0;  // not reached: the real exit does not return
}

}  // namespace sky
