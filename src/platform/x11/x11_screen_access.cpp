#include "platform/x11/x11_screen_access.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/x11/xcb_connection.h"

namespace sky {
namespace {

// A server that takes the connection and never answers would hold a one-shot
// job forever; after this long the display counts as unreadable.
constexpr std::chrono::seconds kAnswerLimit{5};

bool readOnePixel() {
  auto x = XcbConnection::open();
  if (!x) return false;
  auto cookie = xcb_get_image(x->get(), XCB_IMAGE_FORMAT_Z_PIXMAP, x->root(), 0, 0, 1, 1,
                              ~0u);
  XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(x->get(), cookie, nullptr));
  return reply != nullptr;
}

class X11ScreenAccess final : public ScreenAccess {
 public:
  bool preflight() override { return x11ScreenReadable(); }
  bool request() override { return x11ScreenReadable(); }
};

}  // namespace

bool x11ScreenReadable() {
  // The question runs on a thread of its own. If the server never answers,
  // that thread is left blocked: the process ends with _exit, which does not
  // wait for it, and the promise it writes to is shared, not on this stack.
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> readable = answer->get_future();
  std::thread([answer] { answer->set_value(readOnePixel()); }).detach();
  if (readable.wait_for(kAnswerLimit) != std::future_status::ready) return false;
  return readable.get();
}

std::unique_ptr<ScreenAccess> makeX11ScreenAccess() { return std::make_unique<X11ScreenAccess>(); }

}  // namespace sky
