#pragma once
// A mutter of the test's own, on a bus of its own (the session's mutter owns
// the screen-cast names on the session bus), with one 640x360 monitor
// "Meta-0" that weston-simple-shm animates. It shares the session's PipeWire,
// or with `ownPipeWire` runs a PipeWire and WirePlumber of its own in a
// private runtime directory, so that a test may kill them and leave the
// session alone.
//
//   PrivateMutter mutter(/*ownPipeWire=*/true);
//   ASSERT_TRUE(mutter.up());
//   ... run the helper with mutter.env() (and removeEnv = kSessionPipeWireNames) ...
//   mutter.killWirePlumber();

#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace sky::test {

// What names the session's PipeWire; taken out of the environment of
// whatever must reach a private one.
inline const std::vector<std::string> kSessionPipeWireNames = {"PIPEWIRE_REMOTE",
                                                               "PIPEWIRE_RUNTIME_DIR"};

class PrivateMutter {
 public:
  explicit PrivateMutter(bool ownPipeWire = false);
  ~PrivateMutter();
  PrivateMutter(const PrivateMutter&) = delete;
  PrivateMutter& operator=(const PrivateMutter&) = delete;

  bool up() const { return up_; }
  // "NAME=value" entries that put a program on this mutter (and PipeWire).
  const std::vector<std::string>& env() const { return env_; }
  void kill();
  // With ownPipeWire only.
  void killPipeWire();
  void killWirePlumber();
  // A new WirePlumber in place of a killed one.
  void startWirePlumber();

 private:
  ChildOptions silentWithEnv() const;

  std::string home_;
  std::vector<std::string> env_;
  std::optional<ChildProcess> bus_, pipewire_, wireplumber_, mutter_, client_;
  bool up_ = false;
};

}  // namespace sky::test
