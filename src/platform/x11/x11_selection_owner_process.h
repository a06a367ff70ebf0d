#pragma once
// Ownership of a selection that outlives this process: a child process takes
// the selection and serves what it is given until another client takes it.
//
//   auto owner = X11SelectionOwnerProcess::spawn();     // forks; touches no display
//   ...read the (large) input...
//   if (!owner->acquire("CLIPBOARD") || !owner->offer({{{"UTF8_STRING"}, "hi"}})) refused();
//
// The child is a copy of this process as it is at spawn(), and a copy it
// keeps for as long as it serves: spawn while this process is small (before
// it reads what it will offer) and while it has a single thread. The child
// leaves our session at once and keeps none of our descriptors (standard
// input, output and error go to /dev/null), so whoever waits for our output
// to end is not kept waiting by it. It holds only the bytes it was offered,
// one copy for targets that share them. Each call returns only once the child
// has done what it was asked, so a reader that comes after sees the new
// contents. A child never asked to acquire ends with our end of the channel.

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sky {

class X11SelectionOwnerProcess {
 public:
  // Null when the child could not be made.
  static std::unique_ptr<X11SelectionOwnerProcess> spawn();

  // The child opens its display and takes `selection`. False when it could
  // not (no display, or it could not be made ours); the child is then ended.
  // Once.
  bool acquire(std::string_view selection);

  // Bytes served for each of their targets; each replaces what was offered
  // for its target. The bytes are the caller's, only read while offer()
  // sends them.
  struct Offer {
    std::vector<std::string> targets;
    std::string_view bytes;
  };
  using Offers = std::vector<Offer>;
  // False when the child no longer owns the selection.
  bool offer(const Offers& offers);

  // Closes our end; the child serves on alone.
  ~X11SelectionOwnerProcess();
  X11SelectionOwnerProcess(const X11SelectionOwnerProcess&) = delete;
  X11SelectionOwnerProcess& operator=(const X11SelectionOwnerProcess&) = delete;

 private:
  struct Forked {};  // only spawn() makes one

 public:
  X11SelectionOwnerProcess(Forked, pid_t pid, int channel) : pid_(pid), channel_(channel) {}

 private:
  // The child's one-byte answer: true for "done and still the owner".
  bool answer();

  pid_t pid_;
  int channel_;  // a stream socket to the child
};

}  // namespace sky
