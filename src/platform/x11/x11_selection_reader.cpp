#include "platform/x11/x11_selection_reader.h"

#include <cstring>

namespace sky {
namespace {

// The most of a property read in one request, in 32-bit units (256 KiB): a
// large answer is read, and handed on, in slices of this size.
constexpr uint32_t kPropertySlice = 0x10000;

}  // namespace

std::unique_ptr<X11SelectionReader> X11SelectionReader::open(
    std::string_view selection, std::chrono::milliseconds ownerAnswerWait) {
  auto x = X11SelectionWindow::open();
  if (!x) return nullptr;
  const xcb_atom_t selectionAtom = x->atom(selection);
  const xcb_atom_t property = x->atom("SKY_SELECTION_DATA");
  const xcb_atom_t incr = x->atom("INCR");
  auto time = x->serverTime(deadlineIn(ownerAnswerWait));
  if (!time || selectionAtom == XCB_ATOM_NONE || property == XCB_ATOM_NONE) return nullptr;
  return std::make_unique<X11SelectionReader>(Opened{}, std::move(*x), selectionAtom, property,
                                              incr, *time, ownerAnswerWait);
}

xcb_window_t X11SelectionReader::owner() {
  auto cookie = xcb_get_selection_owner(x_.connection(), selection_);
  XcbReply<xcb_get_selection_owner_reply_t> reply(
      xcb_get_selection_owner_reply(x_.connection(), cookie, nullptr));
  return reply ? reply->owner : kNoWindow;
}

std::optional<X11SelectionData> X11SelectionReader::convert(xcb_atom_t target) {
  std::string bytes;
  auto kind = convertInPieces(target, [&](std::string_view piece) {
    bytes += piece;
    return true;
  });
  if (!kind) return std::nullopt;
  return X11SelectionData{.type = kind->type, .format = kind->format, .bytes = std::move(bytes)};
}

std::optional<X11SelectionKind> X11SelectionReader::convertInPieces(
    xcb_atom_t target, const X11SelectionPieceFn& onPiece) {
  if (!ownerAnswers_ || target == XCB_ATOM_NONE || owner() == XCB_WINDOW_NONE) return std::nullopt;
  xcb_delete_property(x_.connection(), x_.window(), property_);
  xcb_convert_selection(x_.connection(), x_.window(), selection_, target, property_, time_);
  const SteadyTime deadline = deadlineIn(ownerAnswerWait_);
  while (auto event = x_.nextEvent(deadline)) {
    if (eventCode(*event) != XCB_SELECTION_NOTIFY) continue;
    const auto& notify = *reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
    if (notify.requestor != x_.window() || notify.selection != selection_ ||
        notify.target != target)
      continue;
    if (notify.property == XCB_ATOM_NONE) return std::nullopt;  // refused
    TakenProperty taken = takeProperty(onPiece);
    if (taken.stopped) break;
    if (taken.kind.type == incr_)
      return receiveIncrementally(deadlineIn(ownerAnswerWait_), onPiece);
    if (taken.kind.type == XCB_ATOM_NONE) return std::nullopt;
    return taken.kind;
  }
  ownerAnswers_ = false;
  return std::nullopt;
}

std::optional<std::vector<xcb_atom_t>> X11SelectionReader::targets() {
  auto data = convert(atom("TARGETS"));
  if (!data || data->format != 32) return std::nullopt;
  std::vector<xcb_atom_t> atoms(data->bytes.size() / sizeof(xcb_atom_t));
  std::memcpy(atoms.data(), data->bytes.data(), atoms.size() * sizeof(xcb_atom_t));
  return atoms;
}

X11SelectionReader::TakenProperty X11SelectionReader::takeProperty(
    const X11SelectionPieceFn& onPiece) {
  TakenProperty taken;
  for (uint32_t offset = 0;;) {
    // Deleted by the request that reads its last byte.
    auto cookie = xcb_get_property(x_.connection(), 1, x_.window(), property_,
                                   XCB_GET_PROPERTY_TYPE_ANY, offset, kPropertySlice);
    XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(x_.connection(), cookie, nullptr));
    if (!reply) return taken;
    taken.kind = {.type = reply->type, .format = reply->format};
    if (reply->type == XCB_ATOM_NONE || reply->type == incr_) return taken;
    const auto length = static_cast<size_t>(xcb_get_property_value_length(reply.get()));
    if (length > 0) {
      taken.bytes += length;
      if (!onPiece({static_cast<const char*>(xcb_get_property_value(reply.get())), length})) {
        taken.stopped = true;
        return taken;
      }
    }
    if (reply->bytes_after == 0) return taken;
    offset += static_cast<uint32_t>(length / 4);  // a slice short of the end is whole units
  }
}

// The owner writes piece after piece into our property, each after we have
// deleted the one before (reading it deletes it); an empty piece ends it.
std::optional<X11SelectionKind> X11SelectionReader::receiveIncrementally(
    SteadyTime deadline, const X11SelectionPieceFn& onPiece) {
  std::optional<X11SelectionKind> kind;
  while (auto event = x_.nextEvent(deadline)) {
    if (eventCode(*event) != XCB_PROPERTY_NOTIFY) continue;
    const auto& notify = *reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
    if (notify.window != x_.window() || notify.atom != property_ ||
        notify.state != XCB_PROPERTY_NEW_VALUE)
      continue;
    TakenProperty piece = takeProperty(onPiece);
    if (piece.stopped) break;
    if (piece.kind.type == XCB_ATOM_NONE) continue;  // a notice from before, the property is gone
    if (!kind) kind = piece.kind;
    if (piece.bytes == 0) return kind;
    deadline = deadlineIn(ownerAnswerWait_);
  }
  ownerAnswers_ = false;
  return std::nullopt;
}

}  // namespace sky
