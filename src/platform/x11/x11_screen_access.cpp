#include "platform/x11/x11_screen_access.h"

#include <memory>

#include "platform/x11/xcb_connection.h"
#include "runtime/bounded_task.h"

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
  return askWithin(deadlineIn(answerLimit), readOnePixel).value_or(false);
}

std::unique_ptr<ScreenAccess> makeX11ScreenAccess() { return std::make_unique<X11ScreenAccess>(); }

}  // namespace sky
