#include "runtime/task_queue.h"

#include <cstdio>
#include <cstdlib>

namespace sky {

void TaskQueue::assertCurrent() const {
  if (isCurrent()) return;
  // State owned by a queue touched from elsewhere is a race that no build may
  // let pass: stop here, loudly, rather than corrupt it quietly.
  std::fputs("SkylanternCapture: called off its queue\n", stderr);
  std::abort();
}

}  // namespace sky
