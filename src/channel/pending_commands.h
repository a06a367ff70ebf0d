#pragma once
// The host's commands between the input thread and the capture queue.
//
//   auto pending = std::make_shared<PendingCommands>(queue, target);
//   pending->add(command);   // on the input thread, for each command read
//
// A host that reads what the helper writes has one command or two waiting at
// a time: each is posted alone and runs as if nothing else were there. A
// capture queue held up in a write to a host that has stopped reading carries
// out nothing, and every line such a host goes on writing would wait, without
// end. So once kCommandsPostedAlone wait, the commands read after them merge
// (mergeCommand): at most one of each kind waits, at the place of its latest
// line, and all of them run in one work item once the queue is free. The
// input thread never waits, and a host that writes on is never held up in
// its writes: it finds a handful of commands carried out when it reads again,
// not the backlog of everything it wrote.
//
// add() is for one thread; the work items it posts may outlive it, so the
// object is shared with them.

#include <cstddef>
#include <memory>
#include <vector>

#include "channel/control_input.h"
#include "runtime/mutex.h"
#include "runtime/task_queue.h"

namespace sky {

class CommandTarget;

// Commands posted each alone and not yet run, beyond which the next merge.
// Above what a host that reads sends between two of its reads (a burst of
// answers, a rate change, its Q), and few enough that what runs when a stalled
// host reads again is a handful.
inline constexpr size_t kCommandsPostedAlone = 8;

// Adds `command` to `waiting`, commands that will run in order, merging it
// with one of its kind: that one is dropped and `command` goes last, with its
// own value. A `Q` is never passed: what came before it stays before it, and
// a second `Q` adds nothing. So `waiting` holds at most nine commands: one of
// each of E, S, K and B on either side of one Q.
void mergeCommand(std::vector<Command>& waiting, const Command& command);

class PendingCommands : public std::enable_shared_from_this<PendingCommands> {
 public:
  PendingCommands(TaskQueue& queue, CommandTarget& target) : queue_(queue), target_(target) {}

  void add(const Command& command) EXCLUDES(mutex_);

 private:
  void ranAlone() EXCLUDES(mutex_);
  std::vector<Command> takeMerged() EXCLUDES(mutex_);

  TaskQueue& queue_;
  CommandTarget& target_;  // called only from work items on queue_
  Mutex mutex_;
  size_t postedAlone_ GUARDED_BY(mutex_) = 0;
  // Non-empty: one work item posted runs them all, after every command
  // posted alone before them.
  std::vector<Command> merged_ GUARDED_BY(mutex_);
};

}  // namespace sky
