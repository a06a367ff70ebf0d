// clipchange against the CLIPBOARD selection of the private display: owners
// one after another (xclip), and one owner that keeps its window and gives
// no TIMESTAMP while what it serves changes, as the bridge window of a GNOME
// Wayland session does for every native program.
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "desktop/clipboard_x11_session.h"
#include "session_support/x_selection_owner.h"

namespace sky {
namespace {

using namespace test;

// Owns the clipboard from one window of its own for as long as it lives and
// answers TARGETS and UTF8_STRING with the text it is given; TIMESTAMP and
// everything else it refuses.
class OwnerKeepingItsWindow {
 public:
  explicit OwnerKeepingItsWindow(std::string text)
      : text_(std::move(text)),
        clipboard_(client_.atom("CLIPBOARD")),
        targets_(client_.atom("TARGETS")),
        utf8_(client_.atom("UTF8_STRING")) {
    if (!client_.ok()) throw std::runtime_error("no display");
    xcb_set_selection_owner(client_.get(), client_.window(), clipboard_, XCB_CURRENT_TIME);
    xcb_flush(client_.get());
  }

  // Serves `text` from now on, from the same window, without taking the
  // selection again.
  void setText(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }

 private:
  void onEvent(const xcb_generic_event_t& e) {
    if ((e.response_type & 0x7F) != XCB_SELECTION_REQUEST) return;
    const auto& r = reinterpret_cast<const xcb_selection_request_event_t&>(e);
    if (r.target == targets_) {
      answerWithTargets(client_, r, {targets_, utf8_});
    } else if (r.target == utf8_) {
      std::lock_guard lock(mutex_);
      answerWithBytes(client_, r, utf8_, text_);
    }
    notifyRequestor(client_, r, r.target != targets_ && r.target != utf8_);
  }

  TestClient client_{std::getenv("DISPLAY")};
  std::mutex mutex_;
  std::string text_;
  const xcb_atom_t clipboard_, targets_, utf8_;
  OwnerEventThread serving_{client_, [this](const xcb_generic_event_t& e) { onEvent(e); }};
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
