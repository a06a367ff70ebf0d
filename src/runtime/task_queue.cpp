#include "runtime/task_queue.h"

#include <cassert>

namespace sky {

void TaskQueue::assertCurrent() const { assert(isCurrent() && "called off its queue"); }

}  // namespace sky
