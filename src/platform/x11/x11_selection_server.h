#pragma once
// Owns a selection and answers requestors from the data it holds: TARGETS,
// TIMESTAMP, MULTIPLE and each offered target, large data incrementally.
//
//   X11SelectionServer server(std::move(*window), "CLIPBOARD");
//   if (!server.acquire()) return;                // another client kept it
//   server.offer("UTF8_STRING", "hi");
//   ...then hand it every event of the connection: server.onEvent(*event)
//
// Lives on the serving process's one thread. After the selection is lost the
// server answers no new request, and finishes the transfers already under
// way, for a bounded time; it gives up on one whose requestor stops taking
// pieces.

#include <xcb/xcb.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/x11/x11_selection_window.h"

namespace sky {

class X11SelectionServer {
 public:
  X11SelectionServer(X11SelectionWindow x, std::string_view selection);

  X11SelectionWindow& window() { return x_; }

  // Takes the selection with a server timestamp and checks that it is ours.
  bool acquire();
  bool owns() const { return owns_; }
  // Incremental transfers under way.
  bool busy() const { return !transfers_.empty(); }

  // Serves `bytes` for `target` (the type of the answer is the target too),
  // replacing what was offered for it. Targets given the same pointer share
  // one copy of the bytes.
  void offer(std::string_view target, std::string bytes);
  void offer(std::string_view target, std::shared_ptr<const std::string> bytes);

  void onEvent(const xcb_generic_event_t& event);
  // Drops transfers whose requestor took no piece for a while, and, once
  // the selection is lost, those that took too long since; the earliest time
  // at which one would be dropped, if any is under way.
  std::optional<SteadyTime> dropStalledTransfers(SteadyTime now);

 private:
  struct Transfer {
    xcb_atom_t type;
    std::shared_ptr<const std::string> bytes;
    size_t sent = 0;
    SteadyTime lastProgress;
  };
  using TransferKey = std::pair<xcb_window_t, xcb_atom_t>;  // requestor window, property

  void onSelectionRequest(const xcb_selection_request_event_t& request);
  void onPropertyDeleted(xcb_window_t window, xcb_atom_t property);
  // Writes the answer for one target into the requestor's property; false
  // when the target is not served.
  bool answer(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property);
  bool answerMultiple(xcb_window_t requestor, xcb_atom_t property);
  void endTransfer(std::map<TransferKey, Transfer>::iterator it);

  X11SelectionWindow x_;
  xcb_atom_t selection_;
  xcb_atom_t targets_, timestamp_, multiple_, incr_, atomPair_;
  size_t largestWhole_;  // larger data goes incrementally
  size_t pieceSize_;
  xcb_timestamp_t acquiredAt_ = 0;
  bool owns_ = false;
  std::optional<SteadyTime> lostAt_;  // when another client took the selection
  std::vector<std::pair<xcb_atom_t, std::shared_ptr<const std::string>>> offers_;  // in offer order
  std::map<TransferKey, Transfer> transfers_;
};

}  // namespace sky
