/*
 * Asks a selection's owner for its contents and reads the answer out of a property on the reader's
 * own window. Conversions run through convertInPieces(), which sends the request, waits for the
 * owner's notice and has readProperty() fetch the bytes; for an incremental transfer it then
 * alternates awaitNewValue() with readProperty(). SelectionTransfer judges each slice and says
 * what comes next. Conversions share one property and one timestamp, so one that breaks off midway
 * clears ownerAnswers_, and later ones return empty before sending anything.
 */
#include "platform/x11/x11_selection_reader.h"

#include <algorithm>
#include <cstring>

namespace sky {
namespace {

// The most of a property read in one request, in 32-bit units (256 KiB): a
// large answer is read, and handed on, in slices of this size.
constexpr uint32_t kPropertySlice = 0x10000;

}  // namespace

std::unique_ptr<X11SelectionReader> X11SelectionReader::open(std::string_view selection,
                                                             X11SelectionBounds bounds) {
  const SteadyTime deadline = deadlineIn(bounds.total);
  auto x = X11SelectionWindow::open(deadline);
  if (!x) return nullptr;
  // Caps the later waits at the total: with the defaults, an answer wait of 2000 ms begun 4000 ms
  // after opening ends at 5000 ms, not 6000.
  x->endWaitsBy(deadline);
  const xcb_atom_t selectionAtom = x->atom(selection);
  const xcb_atom_t property = x->atom("SKY_SELECTION_DATA");
  const xcb_atom_t incr = x->atom("INCR");
  // ICCCM wants a real server time in conversion requests, not CurrentTime, so without one no
  // reader is made.
  auto time = x->serverTime(deadlineIn(bounds.answerWait));
  if (!time || selectionAtom == XCB_ATOM_NONE || property == XCB_ATOM_NONE) return nullptr;
  return std::make_unique<X11SelectionReader>(Opened{}, std::move(*x), selectionAtom, property,
                                              incr, *time, bounds, deadline);
}

xcb_window_t X11SelectionReader::owner() {
  auto answer = x_.reply<xcb_get_selection_owner_reply_t>(
      xcb_get_selection_owner(x_.connection(), selection_).sequence);
  return answer ? answer->owner : kNoWindow;
}

std::optional<X11SelectionData> X11SelectionReader::convert(xcb_atom_t target) {
  std::string bytes;
  auto kind = convertInPieces(
      target,
      [&](std::string_view piece) {
        bytes += piece;
        return true;
      },
      // Room for all of it at once, so the bytes are never copied to grow.
      [&](size_t expected) { bytes.reserve(expected); });
  // Pieces gathered before a failure are dropped here, so a caller doesn't mistake part of an
  // answer for the whole.
  if (!kind) return std::nullopt;
  return X11SelectionData{.type = kind->type, .format = kind->format, .bytes = std::move(bytes)};
}

std::optional<X11SelectionKind> X11SelectionReader::convertInPieces(
    xcb_atom_t target, const X11SelectionPieceFn& onPiece, const X11SelectionSizeFn& onSize) {
  if (!ownerAnswers() || target == XCB_ATOM_NONE || owner() == XCB_WINDOW_NONE) return std::nullopt;
  // Clears what an earlier conversion may have left, which could otherwise be read as this one's
  // answer.
  xcb_delete_property(x_.connection(), x_.window(), property_);
  xcb_convert_selection(x_.connection(), x_.window(), selection_, target, property_, time_);
  Taking taking{
      .transfer = SelectionTransfer(incr_, bounds_.largest), .onPiece = onPiece, .onSize = onSize};
  // Still kGiveUp if no matching notice comes by answerBy, so silence ends in ownerAnswers_ being
  // cleared, unlike a refusal.
  Outcome outcome = Outcome::kGiveUp;
  const SteadyTime answerBy = deadlineIn(bounds_.answerWait);
  while (auto event = x_.nextEvent(answerBy)) {
    if (eventCode(*event) != XCB_SELECTION_NOTIFY) continue;
    const auto& notify = *reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
    // A notice for another request is skipped without extending answerBy.
    if (notify.requestor != x_.window() || notify.selection != selection_ ||
        notify.target != target)
      continue;
    if (notify.property == XCB_ATOM_NONE) return std::nullopt;  // refused
    outcome = readProperty(taking);
    break;
  }
  // Each piece is due within the wait of the one before; a notice of an
  // earlier change of the property brings none and does not count.
  SteadyTime pieceBy = deadlineIn(bounds_.answerWait);
  while (outcome == Outcome::kAwaitPiece) {
    if (!awaitNewValue(pieceBy)) {
      outcome = Outcome::kGiveUp;
      break;
    }
    const size_t before = taking.transfer.received();
    outcome = readProperty(taking);
    // With a 2000 ms wait, bytes arriving at 1500 ms move the limit to 3500 ms; a read that brings
    // none leaves it at 2000 ms.
    if (taking.transfer.received() > before) pieceBy = deadlineIn(bounds_.answerWait);
  }
  switch (outcome) {
    case Outcome::kDone:
      return X11SelectionKind{.type = taking.transfer.type(), .format = taking.transfer.format()};
    case Outcome::kRefused:
      return std::nullopt;
    case Outcome::kAwaitPiece:
    case Outcome::kGiveUp:
      break;
  }
  // Too slow, too much, or stopped: the owner may still be sending.
  ownerAnswers_ = false;
  return std::nullopt;
}

std::optional<std::vector<xcb_atom_t>> X11SelectionReader::targets() {
  auto data = convert(atom("TARGETS"));
  // XCB packs format 32 items as four bytes each, so 12 bytes give 3 atoms.
  if (!data || data->format != 32) return std::nullopt;
  std::vector<xcb_atom_t> atoms(data->bytes.size() / sizeof(xcb_atom_t));
  std::memcpy(atoms.data(), data->bytes.data(), atoms.size() * sizeof(xcb_atom_t));
  return atoms;
}

X11SelectionReader::Outcome X11SelectionReader::readProperty(Taking& taking) {
  SelectionTransfer& transfer = taking.transfer;
  for (;;) {
    // The 1 asks the server to delete the property, which it does only once nothing remains after
    // the slice; in an incremental transfer that deletion tells the owner to send the next piece.
    // A value of 600000 bytes comes as 262144, 262144 and 75712, with bytes_after 337856, 75712
    // and 0.
    auto cookie = xcb_get_property(x_.connection(), 1, x_.window(), property_,
                                   XCB_GET_PROPERTY_TYPE_ANY, transfer.offset(), kPropertySlice);
    auto reply = x_.reply<xcb_get_property_reply_t>(cookie.sequence);
    if (!reply) return Outcome::kGiveUp;
    const auto length = static_cast<size_t>(xcb_get_property_value_length(reply.get()));
    const auto step = transfer.onSlice(
        {.type = reply->type,
         .format = reply->format,
         .bytesAfter = reply->bytes_after,
         .value = {static_cast<const char*>(xcb_get_property_value(reply.get())), length}});
    if (!taking.sizeTold && transfer.expectedSize()) {
      taking.sizeTold = true;
      if (taking.onSize) taking.onSize(*transfer.expectedSize());
    }
    if (!step.bytes.empty() && !taking.onPiece(step.bytes)) return Outcome::kGiveUp;
    switch (step.next) {
      case SelectionTransfer::Next::kReadMore:
        continue;
      case SelectionTransfer::Next::kAwaitPiece:
        return Outcome::kAwaitPiece;
      case SelectionTransfer::Next::kDone:
        return Outcome::kDone;
      case SelectionTransfer::Next::kRefused:
        // Before anything was under way the owner simply has no answer.
        return transfer.received() > 0 || transfer.incremental() ? Outcome::kGiveUp
                                                                 : Outcome::kRefused;
      case SelectionTransfer::Next::kTooLarge:
        return Outcome::kGiveUp;
    }
  }
}

bool X11SelectionReader::awaitNewValue(SteadyTime deadline) {
  while (auto event = x_.nextEvent(deadline)) {
    if (eventCode(*event) != XCB_PROPERTY_NOTIFY) continue;
    const auto& notify = *reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
    // Deleting the property in readProperty() raises this event too, with another state, and must
    // not pass for a new piece.
    if (notify.window == x_.window() && notify.atom == property_ &&
        notify.state == XCB_PROPERTY_NEW_VALUE)
      return true;
  }
  return false;
}

}  // namespace sky
