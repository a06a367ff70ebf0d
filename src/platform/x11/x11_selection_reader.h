#pragma once
// Reads a selection as a requestor: who owns it, which targets it offers,
// and its contents converted to one target, incremental transfers included.
//
//   auto reader = X11SelectionReader::open("CLIPBOARD");
//   if (reader && reader->owner() != XCB_WINDOW_NONE)
//     auto data = reader->convert(reader->atom("UTF8_STRING"));
//
// Every wait is bounded (X11SelectionBounds): the owner must answer each
// request, and send each piece of an incremental transfer, within
// `answerWait`; everything the reader does, its own opening included, ends
// by `total` after open() was called, the X server's round trips too; and an
// answer may hold at most `largest` bytes. An owner that fails any of these
// is taken to be gone: that conversion and every later one come back empty
// at once, so a job that meets such an owner behaves as if the selection
// held nothing. Used on one thread.

#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/x11/selection_transfer.h"
#include "platform/x11/x11_selection_window.h"

namespace sky {

struct X11SelectionData {
  xcb_atom_t type = XCB_ATOM_NONE;
  uint8_t format = 0;  // 8, 16 or 32
  std::string bytes;   // items of `format` bits, in the host's byte order
};

// The type and format of a conversion whose bytes went to a piece handler.
struct X11SelectionKind {
  xcb_atom_t type = XCB_ATOM_NONE;
  uint8_t format = 0;
};

// Takes one piece of a conversion's bytes; false stops the transfer.
using X11SelectionPieceFn = std::function<bool(std::string_view piece)>;
// Told how many bytes a conversion is expected to bring, before its first
// piece, when the owner says (exactly, or as an incremental transfer's lower
// bound; never more than `largest`).
using X11SelectionSizeFn = std::function<void(size_t expected)>;

inline constexpr std::chrono::milliseconds kSelectionOwnerAnswerWait{2000};
inline constexpr std::chrono::milliseconds kSelectionReadTotal{5000};
inline constexpr size_t kSelectionLargestAnswer = size_t{256} << 20;  // 256 MiB

struct X11SelectionBounds {
  std::chrono::milliseconds answerWait = kSelectionOwnerAnswerWait;
  std::chrono::milliseconds total = kSelectionReadTotal;
  size_t largest = kSelectionLargestAnswer;
};

class X11SelectionReader {
 public:
  // Null when no display can be opened, or none answered within the total.
  static std::unique_ptr<X11SelectionReader> open(std::string_view selection,
                                                  X11SelectionBounds bounds = {});

  xcb_connection_t* connection() const { return x_.connection(); }
  xcb_atom_t atom(std::string_view name) { return x_.atom(name); }
  xcb_window_t owner();
  // Where every wait of this reader ends.
  SteadyTime deadline() const { return deadline_; }
  // The reply to a request of the caller's on connection(), within the
  // reader's bounds.
  template <typename Reply>
  XcbReply<Reply> reply(unsigned int sequence) {
    return x_.reply<Reply>(sequence);
  }

  // The contents as `target`; nullopt when there is no owner, the owner
  // refused, did not answer in time or sent too much.
  std::optional<X11SelectionData> convert(xcb_atom_t target);

  // The same conversion with its bytes handed to `onPiece` as they arrive,
  // in pieces of bounded size, so that nothing holds all of them. When
  // `onPiece` stops it, the conversion comes back empty and so does every
  // later one: the owner may still be in the middle of sending.
  std::optional<X11SelectionKind> convertInPieces(xcb_atom_t target,
                                                  const X11SelectionPieceFn& onPiece,
                                                  const X11SelectionSizeFn& onSize = {});

  // The targets the owner offers; nullopt when it did not tell.
  std::optional<std::vector<xcb_atom_t>> targets();

  // False once an owner has failed to answer in time, or sent too much, or
  // the server stopped answering.
  bool ownerAnswers() const { return ownerAnswers_ && !x_.broken(); }

 private:
  struct Opened {};  // only open() makes one

 public:
  X11SelectionReader(Opened, X11SelectionWindow x, xcb_atom_t selection, xcb_atom_t property,
                     xcb_atom_t incr, xcb_timestamp_t time, X11SelectionBounds bounds,
                     SteadyTime deadline)
      : x_(std::move(x)),
        selection_(selection),
        property_(property),
        incr_(incr),
        time_(time),
        bounds_(bounds),
        deadline_(deadline) {}

 private:
  enum class Outcome { kDone, kAwaitPiece, kRefused, kGiveUp };
  // One conversion under way.
  struct Taking {
    SelectionTransfer transfer;
    const X11SelectionPieceFn& onPiece;
    const X11SelectionSizeFn& onSize;
    bool sizeTold = false;
  };
  // Reads the property, slice after slice, handing the bytes on, until it
  // is read to its end (and so deleted) or the transfer stops.
  Outcome readProperty(Taking& taking);
  // True at the next new value of our property, false at the deadline.
  bool awaitNewValue(SteadyTime deadline);

  X11SelectionWindow x_;
  xcb_atom_t selection_;
  xcb_atom_t property_;  // where owners put what we asked for
  xcb_atom_t incr_;
  xcb_timestamp_t time_;  // of our requests
  X11SelectionBounds bounds_;
  SteadyTime deadline_;  // of the whole read
  bool ownerAnswers_ = true;
};

}  // namespace sky
