/*
 * Posts commands singly until kCommandsPostedAlone are outstanding, then collects later ones in
 * merged_ for one shared work item. mutex_ guards the count and the list. Commands run outside it.
 */
#include "channel/pending_commands.h"

#include <algorithm>
#include <utility>

#include "channel/control_input_loop.h"

namespace sky {

void mergeCommand(std::vector<Command>& waiting, const Command& command) {
  const auto isStop = [](const Command& c) { return c.kind == CommandKind::kStop; };
  const auto lastStop = std::find_if(waiting.rbegin(), waiting.rend(), isStop);
  if (command.kind == CommandKind::kStop) {
    if (lastStop == waiting.rend()) waiting.push_back(command);
    return;
  }
  // Just past the last Q, or the beginning without one: B 5, Q, B 7 plus B 9 gives B 5, Q, B 9.
  const auto afterStop = lastStop.base();
  const auto same = std::find_if(afterStop, waiting.end(),
                                 [&](const Command& c) { return c.kind == command.kind; });
  if (same != waiting.end()) waiting.erase(same);
  waiting.push_back(command);
}

void PendingCommands::add(const Command& command) {
  bool alone = false;
  bool firstMerged = false;
  {
    MutexLock lock(mutex_);
    // While merged_ waits, a free place is not used: a command posted alone then would be
    // overtaken by later ones joining the list.
    if (merged_.empty() && postedAlone_ < kCommandsPostedAlone) {
      ++postedAlone_;
      alone = true;
    } else {
      firstMerged = merged_.empty();
      mergeCommand(merged_, command);
    }
  }
  // Posted outside the lock: a queue may run its work at once.
  if (alone) {
    queue_.post([self = shared_from_this(), command] {
      applyCommand(command, self->target_);
      self->ranAlone();
    });
  } else if (firstMerged) {
    queue_.post([self = shared_from_this()] {
      for (const Command& merged : self->takeMerged()) applyCommand(merged, self->target_);
    });
  }
}

void PendingCommands::ranAlone() {
  MutexLock lock(mutex_);
  if (postedAlone_ > 0) --postedAlone_;
}

std::vector<Command> PendingCommands::takeMerged() {
  MutexLock lock(mutex_);
  // Emptying the list makes the next merge post a new item.
  return std::exchange(merged_, {});
}

}  // namespace sky
