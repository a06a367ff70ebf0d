#pragma once
// Ownership of a selection that outlives this process: a child process takes
// the selection and serves what it is given until another client takes it.
//
//   auto owner = X11SelectionOwnerProcess::start("CLIPBOARD");   // forks
//   if (!owner || !owner->offer({{"UTF8_STRING", "hi"}})) refused();
//
// start() forks before the child opens its own display connection, so call
// it while this process has a single thread. The child leaves our session
// and keeps none of our descriptors (standard input, output and error go to
// /dev/null), so whoever waits for our output to end is not kept waiting by
// it. Each call returns only once the child has done what it was asked, so a
// reader that comes after sees the new contents.

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sky {

class X11SelectionOwnerProcess {
 public:
  // Null when the child could not take the selection (no display, or it
  // could not be made ours).
  static std::unique_ptr<X11SelectionOwnerProcess> start(std::string_view selection);

  // Target name and bytes; each replaces what was offered for its target.
  using Offers = std::vector<std::pair<std::string, std::string>>;
  // False when the child no longer owns the selection.
  bool offer(const Offers& offers);

  // Closes our end; the child serves on alone.
  ~X11SelectionOwnerProcess();
  X11SelectionOwnerProcess(const X11SelectionOwnerProcess&) = delete;
  X11SelectionOwnerProcess& operator=(const X11SelectionOwnerProcess&) = delete;

 private:
  explicit X11SelectionOwnerProcess(int channel) : channel_(channel) {}
  // The child's one-byte answer: true for "done and still the owner".
  bool answer();

  int channel_;  // a stream socket to the child
};

}  // namespace sky
