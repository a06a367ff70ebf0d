#include "platform/x11/x11_screen_access.h"

#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/x11/xcb_connection.h"

namespace sky {
namespace {

bool readOnePixel() {
  auto x = XcbConnection::open();
  if (!x) return false;
  auto cookie = xcb_get_image(x->get(), XCB_IMAGE_FORMAT_Z_PIXMAP, x->root(), 0, 0, 1, 1, ~0u);
  XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(x->get(), cookie, nullptr));
  return reply != nullptr;
}

}  // namespace

bool X11ScreenAccess::preflight() { return x11ScreenReadable(answerLimit_); }
bool X11ScreenAccess::request() { return x11ScreenReadable(answerLimit_); }

bool x11ScreenReadable(std::chrono::milliseconds answerLimit) {
  // The question runs on a thread of its own. If the server never answers,
  // that thread is left blocked: the process ends with _exit, which does not
  // wait for it, and the promise it writes to is shared, not on this stack.
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> readable = answer->get_future();
  try {
    std::thread([answer] { answer->set_value(readOnePixel()); }).detach();
  } catch (const std::system_error&) {
    return false;  // a process that cannot start a thread cannot capture either
  }
  if (readable.wait_for(answerLimit) != std::future_status::ready) return false;
  return readable.get();
}

std::unique_ptr<ScreenAccess> makeX11ScreenAccess() { return std::make_unique<X11ScreenAccess>(); }

}  // namespace sky
