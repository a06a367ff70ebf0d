#pragma once
// Reads a selection as a requestor: who owns it, which targets it offers,
// and its contents converted to one target, incremental transfers included.
//
//   auto reader = X11SelectionReader::open("CLIPBOARD");
//   if (reader && reader->owner() != XCB_WINDOW_NONE)
//     auto data = reader->convert(reader->atom("UTF8_STRING"));
//
// An owner that does not answer within a bounded wait (`ownerAnswerWait`, for
// a request and for each piece of an incremental transfer) is taken to be
// gone: that conversion and every later one come back empty at once, so a job
// that meets a stuck owner behaves as if the selection held nothing. Used on
// one thread.

#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

inline constexpr std::chrono::milliseconds kSelectionOwnerAnswerWait{2000};

class X11SelectionReader {
 public:
  // Null when no display can be opened.
  static std::unique_ptr<X11SelectionReader> open(
      std::string_view selection,
      std::chrono::milliseconds ownerAnswerWait = kSelectionOwnerAnswerWait);

  xcb_connection_t* connection() const { return x_.connection(); }
  xcb_atom_t atom(std::string_view name) const { return x_.atom(name); }
  xcb_window_t owner();

  // The contents as `target`; nullopt when there is no owner, the owner
  // refused, or it did not answer in time.
  std::optional<X11SelectionData> convert(xcb_atom_t target);

  // The same conversion with its bytes handed to `onPiece` as they arrive,
  // in pieces of bounded size, so that nothing holds all of them. When
  // `onPiece` stops it, the conversion comes back empty and so does every
  // later one: the owner may still be in the middle of sending.
  std::optional<X11SelectionKind> convertInPieces(xcb_atom_t target,
                                                  const X11SelectionPieceFn& onPiece);

  // The targets the owner offers; nullopt when it did not tell.
  std::optional<std::vector<xcb_atom_t>> targets();

  // False once an owner has failed to answer in time.
  bool ownerAnswers() const { return ownerAnswers_; }

 private:
  struct Opened {};  // only open() makes one

 public:
  X11SelectionReader(Opened, X11SelectionWindow x, xcb_atom_t selection, xcb_atom_t property,
                     xcb_atom_t incr, xcb_timestamp_t time, std::chrono::milliseconds wait)
      : x_(std::move(x)),
        selection_(selection),
        property_(property),
        incr_(incr),
        time_(time),
        ownerAnswerWait_(wait) {}

 private:
  struct TakenProperty {
    X11SelectionKind kind;  // type None when it does not exist
    size_t bytes = 0;       // handed to the piece handler
    bool stopped = false;   // the piece handler stopped it
  };
  // The property slice by slice, deleted once read to its end. Its bytes go
  // to `onPiece`, unless it is the header of an incremental transfer.
  TakenProperty takeProperty(const X11SelectionPieceFn& onPiece);
  std::optional<X11SelectionKind> receiveIncrementally(SteadyTime deadline,
                                                       const X11SelectionPieceFn& onPiece);

  X11SelectionWindow x_;
  xcb_atom_t selection_;
  xcb_atom_t property_;  // where owners put what we asked for
  xcb_atom_t incr_;
  xcb_timestamp_t time_;  // of our requests
  std::chrono::milliseconds ownerAnswerWait_;
  bool ownerAnswers_ = true;
};

}  // namespace sky
