#include "platform/x11/x11_selection_server.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace sky {
namespace {

constexpr size_t kLargestWholeAnswer = 256 * 1024;
constexpr size_t kIncrementalPiece = 256 * 1024;
// A requestor that takes no piece for this long is taken to be gone.
constexpr std::chrono::seconds kStalledTransfer{5};
// Once another client owns the selection, the transfers under way are
// finished for at most this long more.
constexpr std::chrono::seconds kFinishingAfterLoss{30};
constexpr std::chrono::milliseconds kAcquireWait{2000};
constexpr uint32_t kWholeProperty = 0x1FFFFFFF;

}  // namespace

X11SelectionServer::X11SelectionServer(X11SelectionWindow x, std::string_view selection)
    : x_(std::move(x)),
      selection_(x_.atom(selection)),
      targets_(x_.atom("TARGETS")),
      timestamp_(x_.atom("TIMESTAMP")),
      multiple_(x_.atom("MULTIPLE")),
      incr_(x_.atom("INCR")),
      atomPair_(x_.atom("ATOM_PAIR")) {
  // Room for the request's own header in the largest request the server takes.
  const size_t largestRequest = size_t{xcb_get_maximum_request_length(x_.connection())} * 4;
  largestWhole_ =
      std::min(kLargestWholeAnswer, largestRequest - std::min<size_t>(largestRequest, 1024));
  pieceSize_ = std::max<size_t>(1, std::min(kIncrementalPiece, largestWhole_));
}

bool X11SelectionServer::acquire() {
  // CurrentTime would let a late request of ours win over a newer owner; a
  // timestamp the server gave us cannot.
  auto time = x_.serverTime(deadlineIn(kAcquireWait));
  if (!time || selection_ == XCB_ATOM_NONE) return false;
  xcb_connection_t* c = x_.connection();
  xcb_set_selection_owner(c, x_.window(), selection_, *time);
  auto reply =
      x_.reply<xcb_get_selection_owner_reply_t>(xcb_get_selection_owner(c, selection_).sequence);
  acquiredAt_ = *time;
  owns_ = reply && reply->owner == x_.window();
  return owns_;
}

void X11SelectionServer::offer(std::string_view target, std::string bytes) {
  offer(target, std::make_shared<const std::string>(std::move(bytes)));
}

void X11SelectionServer::offer(std::string_view target, std::shared_ptr<const std::string> data) {
  const xcb_atom_t atom = x_.atom(target);
  if (atom == XCB_ATOM_NONE) return;
  auto it =
      std::find_if(offers_.begin(), offers_.end(), [&](const auto& o) { return o.first == atom; });
  if (it != offers_.end()) {
    it->second = std::move(data);  // transfers under way keep the old bytes
  } else {
    offers_.emplace_back(atom, std::move(data));
  }
}

void X11SelectionServer::onEvent(const xcb_generic_event_t& event) {
  switch (eventCode(event)) {
    case XCB_SELECTION_REQUEST:
      onSelectionRequest(reinterpret_cast<const xcb_selection_request_event_t&>(event));
      break;
    case XCB_SELECTION_CLEAR: {
      const auto& clear = reinterpret_cast<const xcb_selection_clear_event_t&>(event);
      if (clear.selection == selection_ && clear.owner == x_.window() && owns_) {
        owns_ = false;
        lostAt_ = std::chrono::steady_clock::now();
      }
      break;
    }
    case XCB_PROPERTY_NOTIFY: {
      const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
      if (notify.state == XCB_PROPERTY_DELETE) onPropertyDeleted(notify.window, notify.atom);
      break;
    }
    default:
      break;  // errors of requestor windows that went away, among others
  }
}

void X11SelectionServer::onSelectionRequest(const xcb_selection_request_event_t& request) {
  // Requestors of before ICCCM 2 name no property: the target is used.
  const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
  // A request made before we owned the selection was meant for an earlier owner.
  const bool before =
      request.time != XCB_CURRENT_TIME && static_cast<int32_t>(request.time - acquiredAt_) < 0;
  bool answered = false;
  if (owns_ && request.selection == selection_ && !before) {
    answered = request.target == multiple_ ? request.property != XCB_ATOM_NONE &&
                                                 answerMultiple(request.requestor, property)
                                           : answer(request.requestor, request.target, property);
  }
  // Events go out as 32 bytes; XCB's struct for this one is shorter.
  union {
    xcb_selection_notify_event_t notify;
    char wire[32];
  } event{};
  xcb_selection_notify_event_t& notify = event.notify;
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = answered ? property : kNoAtom;
  xcb_send_event(x_.connection(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, event.wire);
}

bool X11SelectionServer::answer(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
  xcb_connection_t* c = x_.connection();
  if (target == targets_) {
    std::vector<xcb_atom_t> atoms = {targets_, timestamp_, multiple_};
    for (const auto& o : offers_) atoms.push_back(o.first);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(atoms.size()), atoms.data());
    return true;
  }
  if (target == timestamp_) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1,
                        &acquiredAt_);
    return true;
  }
  auto it = std::find_if(offers_.begin(), offers_.end(),
                         [&](const auto& o) { return o.first == target; });
  if (it == offers_.end()) return false;
  const std::shared_ptr<const std::string>& bytes = it->second;
  if (bytes->size() <= largestWhole_) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, target, 8,
                        static_cast<uint32_t>(bytes->size()), bytes->data());
    return true;
  }
  // Incremental: the requestor's deletion of each property we write asks for
  // the next piece, so we watch its window's properties until the end.
  const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &events);
  const auto lowerBound =
      static_cast<uint32_t>(std::min<size_t>(bytes->size(), std::numeric_limits<uint32_t>::max()));
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, incr_, 32, 1, &lowerBound);
  transfers_[{requestor, property}] =
      Transfer{.type = target, .bytes = bytes, .lastProgress = std::chrono::steady_clock::now()};
  return true;
}

// The property holds (target, property) pairs; each is answered on its own,
// and a pair that cannot be has its property replaced by None.
bool X11SelectionServer::answerMultiple(xcb_window_t requestor, xcb_atom_t property) {
  xcb_connection_t* c = x_.connection();
  auto cookie =
      xcb_get_property(c, 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, kWholeProperty);
  auto reply = x_.reply<xcb_get_property_reply_t>(cookie.sequence);
  if (!reply || reply->format != 32) return false;
  std::vector<xcb_atom_t> pairs(static_cast<size_t>(xcb_get_property_value_length(reply.get())) /
                                4);
  std::memcpy(pairs.data(), xcb_get_property_value(reply.get()), pairs.size() * 4);
  bool refusedAny = false;
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    const bool ok = pairs[i] != multiple_ && pairs[i + 1] != XCB_ATOM_NONE &&
                    answer(requestor, pairs[i], pairs[i + 1]);
    if (!ok) {
      pairs[i + 1] = XCB_ATOM_NONE;
      refusedAny = true;
    }
  }
  if (refusedAny) {
    const xcb_atom_t type = reply->type == XCB_ATOM_NONE ? atomPair_ : reply->type;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, type, 32,
                        static_cast<uint32_t>(pairs.size()), pairs.data());
  }
  return true;
}

void X11SelectionServer::onPropertyDeleted(xcb_window_t window, xcb_atom_t property) {
  auto it = transfers_.find({window, property});
  if (it == transfers_.end()) return;
  Transfer& transfer = it->second;
  const size_t piece = std::min(pieceSize_, transfer.bytes->size() - transfer.sent);
  xcb_change_property(x_.connection(), XCB_PROP_MODE_REPLACE, window, property, transfer.type, 8,
                      static_cast<uint32_t>(piece), transfer.bytes->data() + transfer.sent);
  transfer.sent += piece;
  transfer.lastProgress = std::chrono::steady_clock::now();
  if (piece == 0) endTransfer(it);  // the empty piece that ends it is written
}

void X11SelectionServer::endTransfer(std::map<TransferKey, Transfer>::iterator it) {
  const xcb_window_t window = it->first.first;
  transfers_.erase(it);
  const bool windowStillUsed = std::any_of(transfers_.begin(), transfers_.end(),
                                           [&](const auto& t) { return t.first.first == window; });
  if (!windowStillUsed) {
    const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(x_.connection(), window, XCB_CW_EVENT_MASK, &none);
  }
}

std::optional<SteadyTime> X11SelectionServer::dropStalledTransfers(SteadyTime now) {
  std::optional<SteadyTime> next;
  for (auto it = transfers_.begin(); it != transfers_.end();) {
    SteadyTime giveUpAt = it->second.lastProgress + kStalledTransfer;
    if (lostAt_) giveUpAt = std::min(giveUpAt, *lostAt_ + kFinishingAfterLoss);
    auto current = it++;
    if (giveUpAt <= now) {
      endTransfer(current);
    } else if (!next || giveUpAt < *next) {
      next = giveUpAt;
    }
  }
  return next;
}

}  // namespace sky
