#pragma once
// A client of an X server with a window of its own, to own a selection and
// answer its requests by hand, in the test's thread or on a thread of its own.
//
//   TestClient owner(server.display());
//   xcb_atom_t clipboard = owner.atom("CLIPBOARD");
//   xcb_set_selection_owner(owner.get(), owner.window(), clipboard, XCB_CURRENT_TIME);
//   auto request = owner.nextRequest(5s);
//   OwnerEventThread serving(owner, [&](const xcb_generic_event_t& e) { ... });

#include <poll.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sky {

// One client of the test's server with a window of its own.
class TestClient {
 public:
  explicit TestClient(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_flush(c_);
  }
  ~TestClient() { xcb_disconnect(c_); }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool ok() const { return window_ != XCB_WINDOW_NONE && !xcb_connection_has_error(c_); }
  xcb_connection_t* get() const { return c_; }
  xcb_window_t window() const { return window_; }

  xcb_atom_t atom(const char* name) const {
    auto cookie = xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c_, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    free(reply);
    return atom;
  }

  // The next selection request to this client, or none within `timeout`.
  std::optional<xcb_selection_request_event_t> nextRequest(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
        const bool request = (e->response_type & 0x7F) == XCB_SELECTION_REQUEST;
        xcb_selection_request_event_t copy{};
        if (request) copy = *reinterpret_cast<xcb_selection_request_event_t*>(e);
        free(e);
        if (request) return copy;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= std::chrono::milliseconds(0)) return std::nullopt;
      pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left.count()));
    }
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
};

// Tells the requestor that the property it named holds the answer (or, with
// `refused`, that there is none).
inline void notifyRequestor(TestClient& owner, const xcb_selection_request_event_t& r,
                            bool refused = false) {
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = r.time;
  notify.requestor = r.requestor;
  notify.selection = r.selection;
  notify.target = r.target;
  notify.property = refused ? xcb_atom_t{XCB_ATOM_NONE} : r.property;
  xcb_send_event(owner.get(), 0, r.requestor, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&notify));
  xcb_flush(owner.get());
}

// Puts `bytes` as `type` (format 8) into the property the request names.
inline void answerWithBytes(TestClient& owner, const xcb_selection_request_event_t& r,
                            xcb_atom_t type, std::string_view bytes) {
  xcb_change_property(owner.get(), XCB_PROP_MODE_REPLACE, r.requestor, r.property, type, 8,
                      static_cast<uint32_t>(bytes.size()), bytes.data());
}

// Puts the list of targets into the property the request names.
inline void answerWithTargets(TestClient& owner, const xcb_selection_request_event_t& r,
                              const std::vector<xcb_atom_t>& targets) {
  xcb_change_property(owner.get(), XCB_PROP_MODE_REPLACE, r.requestor, r.property, XCB_ATOM_ATOM,
                      32, static_cast<uint32_t>(targets.size()), targets.data());
}

// Hands every event of the client to `onEvent`, on a thread of its own, from
// construction until destruction.
class OwnerEventThread {
 public:
  OwnerEventThread(TestClient& client, std::function<void(const xcb_generic_event_t&)> onEvent)
      : thread_([this, &client, onEvent = std::move(onEvent)] {
          while (!stop_) {
            pollfd fd{xcb_get_file_descriptor(client.get()), POLLIN, 0};
            poll(&fd, 1, 20);
            while (xcb_generic_event_t* e = xcb_poll_for_event(client.get())) {
              onEvent(*e);
              free(e);
            }
          }
        }) {}
  ~OwnerEventThread() {
    stop_ = true;
    thread_.join();
  }
  OwnerEventThread(const OwnerEventThread&) = delete;
  OwnerEventThread& operator=(const OwnerEventThread&) = delete;

 private:
  std::atomic<bool> stop_ = false;
  std::thread thread_;  // last: it starts once stop_ is set up
};

// Owns the clipboard, offers TARGETS and UTF8_STRING, and answers `endless`
// (one of the two) with an incremental transfer that never ends: one more
// piece whenever the requestor has taken the last.
class EndlessOwner {
 public:
  EndlessOwner(TestClient& client, const char* endless)
      : client_(client),
        targets_(client.atom("TARGETS")),
        utf8_(client.atom("UTF8_STRING")),
        incr_(client.atom("INCR")),
        endless_(client.atom(endless)) {
    xcb_set_selection_owner(client_.get(), client_.window(), client_.atom("CLIPBOARD"),
                            XCB_CURRENT_TIME);
    xcb_flush(client_.get());
  }

 private:
  void onEvent(const xcb_generic_event_t& e) {
    const uint8_t code = e.response_type & 0x7F;
    if (code == XCB_SELECTION_REQUEST)
      answer(reinterpret_cast<const xcb_selection_request_event_t&>(e));
    if (code != XCB_PROPERTY_NOTIFY) return;
    const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(e);
    if (notify.state != XCB_PROPERTY_DELETE || notify.window != requestor_ ||
        notify.atom != property_)
      return;
    const std::string piece(4096, 'p');
    xcb_change_property(client_.get(), XCB_PROP_MODE_REPLACE, requestor_, property_, utf8_, 8,
                        static_cast<uint32_t>(piece.size()), piece.data());
    xcb_flush(client_.get());
  }

  void answer(const xcb_selection_request_event_t& r) {
    xcb_connection_t* c = client_.get();
    if (r.target == endless_) {
      // Told of the requestor's deletions from now on; the last requestor's
      // transfer is abandoned.
      const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
      xcb_change_window_attributes(c, r.requestor, XCB_CW_EVENT_MASK, &events);
      requestor_ = r.requestor;
      property_ = r.property;
      const uint32_t atLeast = 1 << 20;
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, r.property, incr_, 32, 1,
                          &atLeast);
    } else if (r.target == targets_) {
      answerWithTargets(client_, r, {targets_, utf8_});
    }
    notifyRequestor(client_, r, r.target != targets_ && r.target != utf8_);
  }

  TestClient& client_;
  const xcb_atom_t targets_, utf8_, incr_, endless_;
  xcb_window_t requestor_ = XCB_WINDOW_NONE;  // only the serving thread touches these two
  xcb_atom_t property_ = XCB_ATOM_NONE;
  OwnerEventThread serving_{client_, [this](const xcb_generic_event_t& e) { onEvent(e); }};
};

}  // namespace sky
