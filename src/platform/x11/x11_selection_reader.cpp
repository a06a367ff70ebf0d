#include "platform/x11/x11_selection_reader.h"

#include <cstring>

namespace sky {
namespace {

// The longest property read in one request, in 32-bit units: all of it.
constexpr uint32_t kWholeProperty = 0x1FFFFFFF;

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
    X11SelectionData data = takeProperty();
    if (data.type == incr_) return receiveIncrementally(deadlineIn(ownerAnswerWait_));
    if (data.type == XCB_ATOM_NONE) return std::nullopt;
    return data;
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

X11SelectionData X11SelectionReader::takeProperty() {
  auto cookie = xcb_get_property(x_.connection(), 1, x_.window(), property_,
                                 XCB_GET_PROPERTY_TYPE_ANY, 0, kWholeProperty);
  XcbReply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(x_.connection(), cookie, nullptr));
  if (!reply) return {};
  const auto* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return X11SelectionData{
      .type = reply->type,
      .format = reply->format,
      .bytes = std::string(value, static_cast<size_t>(xcb_get_property_value_length(reply.get()))),
  };
}

// The owner writes piece after piece into our property, each after we have
// deleted the one before (reading it deletes it); an empty piece ends it.
std::optional<X11SelectionData> X11SelectionReader::receiveIncrementally(SteadyTime deadline) {
  std::optional<X11SelectionData> data;
  while (auto event = x_.nextEvent(deadline)) {
    if (eventCode(*event) != XCB_PROPERTY_NOTIFY) continue;
    const auto& notify = *reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
    if (notify.window != x_.window() || notify.atom != property_ ||
        notify.state != XCB_PROPERTY_NEW_VALUE)
      continue;
    X11SelectionData piece = takeProperty();
    if (piece.type == XCB_ATOM_NONE) continue;  // a notice from before, the property is gone
    if (piece.bytes.empty()) return data ? data : X11SelectionData{piece.type, piece.format, {}};
    if (!data) data = X11SelectionData{piece.type, piece.format, {}};
    data->bytes += piece.bytes;
    deadline = deadlineIn(ownerAnswerWait_);
  }
  ownerAnswers_ = false;
  return std::nullopt;
}

}  // namespace sky
