// Shows one small window per cursor given on the command line, in a row, and
// moves the pointer on request. Used by the tests as "another application".
//
//   cursor_windows "xterm|text" hand2 @pixmap
//     stdout: "ready"          once every window is mapped
//     stdin:  "enter 1"        pointer to the middle of window 1 (0-based);
//             "enter -1"       pointer to a spot of the bare root window
//     stdout: "ok"             after the server has moved the pointer
//
// A cursor argument lists theme names separated by '|', the first that loads
// is used; "@pixmap" is a two-colour cursor of this program's own. Exits 2
// when a cursor cannot be made, at the end of standard input otherwise.
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 48;
constexpr int kGap = 16;

int windowX(int index) { return kGap + index * (kSize + kGap); }

Cursor pixmapCursor(Display* display, Window root) {
  // A hollow square: no theme has it.
  static const unsigned char bits[] = {0xff, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0xff};
  Pixmap shape = XCreateBitmapFromData(display, root, reinterpret_cast<const char*>(bits), 8, 8);
  XColor black{}, white{};
  white.red = white.green = white.blue = 0xffff;
  Cursor cursor = XCreatePixmapCursor(display, shape, shape, &black, &white, 3, 3);
  XFreePixmap(display, shape);
  return cursor;
}

Cursor themedCursor(Display* display, const std::string& names) {
  std::stringstream list(names);
  std::string name;
  while (std::getline(list, name, '|')) {
    if (Cursor cursor = XcursorLibraryLoadCursor(display, name.c_str())) return cursor;
  }
  return None;
}

}  // namespace

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cursor_windows: no display\n");
    return 2;
  }
  const Window root = DefaultRootWindow(display);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    Cursor cursor = arg == "@pixmap" ? pixmapCursor(display, root) : themedCursor(display, arg);
    if (cursor == None) {
      std::fprintf(stderr, "cursor_windows: no cursor for %s\n", arg.c_str());
      return 2;
    }
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display, DefaultScreen(display));
    attributes.cursor = cursor;
    Window window = XCreateWindow(display, root, windowX(i - 1), kGap, kSize, kSize, 0,
                                  CopyFromParent, InputOutput, CopyFromParent,
                                  CWOverrideRedirect | CWBackPixel | CWCursor, &attributes);
    XMapWindow(display, window);
  }
  XSync(display, False);
  std::cout << "ready" << std::endl;

  std::string command;
  int index = 0;
  while (std::cin >> command >> index) {
    if (command != "enter") return 2;
    // Below the row of windows when no window is asked for.
    const int x = index >= 0 ? windowX(index) + kSize / 2 : kGap;
    const int y = index >= 0 ? kGap + kSize / 2 : kGap * 3 + kSize * 2;
    XWarpPointer(display, None, root, 0, 0, 0, 0, x, y);
    XSync(display, False);
    std::cout << "ok" << std::endl;
  }
  XCloseDisplay(display);
  return 0;
}
