// clipchange against the CLIPBOARD selection of the private display: owners
// one after another (xclip), and one owner that keeps its window and gives
// no TIMESTAMP while what it serves changes, as the bridge window of a GNOME
// Wayland session does for every native program.
#include <poll.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "desktop/clipboard_x11_session.h"

namespace sky {
namespace {

using namespace test;

// Owns the clipboard from one window of its own for as long as it lives and
// answers TARGETS and UTF8_STRING with the text it is given; TIMESTAMP and
// everything else it refuses. Serves on a thread of its own.
class OwnerKeepingItsWindow {
 public:
  explicit OwnerKeepingItsWindow(std::string text) : text_(std::move(text)) {
    c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c_)) throw std::runtime_error("no display");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    clipboard_ = atom("CLIPBOARD");
    targets_ = atom("TARGETS");
    utf8_ = atom("UTF8_STRING");
    xcb_set_selection_owner(c_, window_, clipboard_, XCB_CURRENT_TIME);
    xcb_flush(c_);
    server_ = std::thread([this] { serve(); });
  }
  ~OwnerKeepingItsWindow() {
    stop_ = true;
    server_.join();
    xcb_disconnect(c_);
  }
  OwnerKeepingItsWindow(const OwnerKeepingItsWindow&) = delete;
  OwnerKeepingItsWindow& operator=(const OwnerKeepingItsWindow&) = delete;

  // Serves `text` from now on, from the same window, without taking the
  // selection again.
  void setText(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto cookie = xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
        xcb_intern_atom_reply(c_, cookie, nullptr), &free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  void serve() {
    while (!stop_) {
      pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
      poll(&fd, 1, 20);
      while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
        if ((e->response_type & 0x7F) == XCB_SELECTION_REQUEST)
          answer(*reinterpret_cast<xcb_selection_request_event_t*>(e));
        free(e);
      }
    }
  }

  void answer(const xcb_selection_request_event_t& r) {
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = r.time;
    notify.requestor = r.requestor;
    notify.selection = r.selection;
    notify.target = r.target;
    notify.property = r.property;
    if (r.target == targets_) {
      const xcb_atom_t offered[] = {targets_, utf8_};
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, r.property, XCB_ATOM_ATOM, 32, 2,
                          offered);
    } else if (r.target == utf8_) {
      std::lock_guard lock(mutex_);
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, r.property, utf8_, 8,
                          static_cast<uint32_t>(text_.size()), text_.data());
    } else {
      notify.property = XCB_ATOM_NONE;
    }
    xcb_send_event(c_, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
    xcb_flush(c_);
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_atom_t clipboard_ = XCB_ATOM_NONE, targets_ = XCB_ATOM_NONE, utf8_ = XCB_ATOM_NONE;
  std::mutex mutex_;
  std::string text_;
  std::atomic<bool> stop_ = false;
  std::thread server_;
};

class ClipboardChangeX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-session.sh";
  }
};

// The count while the clipboard stays as it is: read twice, the same.
std::string steadyCount() {
  const std::string count = clipChange();
  EXPECT_EQ(clipChange(), count) << "the count moved without a change";
  EXPECT_NE(count, "0\n");
  return count;
}

TEST_F(ClipboardChangeX11Test, EachXclipOwnerMovesTheCountWhateverItsText) {
  // Each new owner takes over from the one before, which then ends.
  auto first = std::make_unique<XclipOwner>("same text");
  const std::string afterFirst = steadyCount();
  auto second = std::make_unique<XclipOwner>("same text");
  const std::string afterSecond = steadyCount();
  EXPECT_NE(afterSecond, afterFirst);
  first.reset();
  auto third = std::make_unique<XclipOwner>("other text");
  const std::string afterThird = steadyCount();
  EXPECT_NE(afterThird, afterSecond);

  // The clipboard left unowned, and a new owner with the same text: its
  // window may well have the same id as the last one's.
  third.reset();
  second.reset();
  EXPECT_TRUE(eventually([] { return clipChange() == "0\n"; }));
  {
    XclipOwner again("other text");
    EXPECT_NE(steadyCount(), afterThird);
  }
}

TEST_F(ClipboardChangeX11Test, AnOwnerThatKeepsItsWindowMovesTheCountWithItsContent) {
  OwnerKeepingItsWindow owner("first copy");
  ASSERT_TRUE(eventually([] { return clipText() == "first copy"; }));
  const std::string first = steadyCount();

  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {.name = "other text", .text = "second copy"},
      {.name = "one more byte", .text = "second copy\n"},
      {.name = "a trailing NUL", .text = std::string("second copy\n\0", 13)},
      {.name = "empty", .text = ""},
  };
  std::string previous = first;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    owner.setText(c.text);
    const std::string count = steadyCount();
    EXPECT_NE(count, previous);
    previous = count;
  }
  owner.setText("first copy");
  EXPECT_EQ(clipChange(), first) << "the same owner with the same content";
}

}  // namespace
}  // namespace sky
