#include "platform/x11/x11_screen_access.h"

#include "platform/x11/xcb_connection.h"

namespace sky {
namespace {

class X11ScreenAccess final : public ScreenAccess {
 public:
  bool preflight() override { return x11ScreenReadable(); }
  bool request() override { return x11ScreenReadable(); }
};

}  // namespace

bool x11ScreenReadable() {
  auto x = XcbConnection::open();
  if (!x) return false;
  auto cookie = xcb_get_image(x->get(), XCB_IMAGE_FORMAT_Z_PIXMAP, x->root(), 0, 0, 1, 1,
                              ~0u);
  XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(x->get(), cookie, nullptr));
  return reply != nullptr;
}

std::unique_ptr<ScreenAccess> makeX11ScreenAccess() { return std::make_unique<X11ScreenAccess>(); }

}  // namespace sky
