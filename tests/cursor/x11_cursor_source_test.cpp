// Runs under the private X display of the test session.
#include "platform/x11/x11_cursor_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cursor/cursor_windows_path.h"
#include "platform/xcursor/xcursor_themes.h"
#include "support/child_process.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

// "24x24 hot 11,12" from the header of x11CursorImageBytes.
std::string describe(const std::optional<CursorImageBytes>& bytes) {
  if (!bytes) return "no bytes";
  if (bytes->size() < 16) return "short";
  // The header is four 32-bit words: width, height, hot spot x and y. Pixels follow at 4 bytes
  // each, so a 24x24 image has 16 + 576 * 4 = 2320 bytes.
  uint32_t h[4];
  std::memcpy(h, bytes->data(), sizeof h);
  return std::to_string(h[0]) + "x" + std::to_string(h[1]) + " hot " + std::to_string(h[2]) + "," +
         std::to_string(h[3]) + ", " + std::to_string(bytes->size()) + " bytes";
}

// One cursor and its window: names goes onto the command line of cursor_windows, loaded is what
// the shown image is matched with, label only names failures.
struct Row {
  std::string label;
  std::string names;
  CursorImages loaded;
};

// Compares whole images, header included, so the same picture with another hot spot is no match.
// An image without bytes matches nothing.
bool isOneOf(const std::optional<CursorImageBytes>& bytes, const CursorImages& images) {
  return bytes && std::find(images.begin(), images.end(), *bytes) != images.end();
}

// Loads each cursor by name, has another process show it, and expects the bytes read back from the
// display to be among the loaded ones.
TEST(X11CursorSourceTest, AShownThemeCursorHasTheBytesLoadedForItsName) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-session.sh";
  auto source = makeX11CursorSource();
  std::vector<Row> rows;
  for (int i = 0; i < kStandardCursorCount; ++i) {
    auto names = xcursorNames(static_cast<StandardCursor>(i));
    rows.push_back(
        {.label = names[0],
         .names = test::cursorWindowsArgument(names),
         .loaded = source->standardCursor(static_cast<StandardCursor>(i), kSourceCursorSize)});
  }
  for (int i = 0; i < kWindowResizeCursorCount; ++i) {
    auto names = xcursorNames(static_cast<WindowResizeCursor>(i));
    auto cursor = source->windowResizeCursor(static_cast<WindowResizeCursor>(i), kSourceCursorSize);
    ASSERT_TRUE(cursor) << names[0] << ": the installed theme has the window-resize cursors";
    rows.push_back(
        {.label = names[0], .names = test::cursorWindowsArgument(names), .loaded = *cursor});
  }

  std::vector<std::string> argv = {test::cursorWindowsPath()};
  // Window i shows rows[i], since windows are numbered in argument order; the enter commands below
  // rely on it.
  for (const Row& row : rows) argv.push_back(row.names);
  test::ChildProcess windows(argv);
  ASSERT_TRUE(windows.readUntil([](const std::string& out) { return out == "ready\n"; }, 10s))
      << windows.err();

  // The predicate sees the whole output so far, so the expected text grows by one ok line per
  // window: after the second it is the ready line and two ok lines.
  std::string answers = "ready\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].label);
    // The failure message at the end of the loop calls front(), which needs a non-empty list.
    ASSERT_FALSE(rows[i].loaded.empty()) << "the theme has no image for " << rows[i].names;
    ASSERT_TRUE(windows.write("enter " + std::to_string(i) + "\n"));
    answers += "ok\n";
    ASSERT_TRUE(windows.readUntil([&](const std::string& out) { return out == answers; }, 5s));

    std::optional<CursorImage> shown;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    // Looks at least once, then again until the image matches or 2 s have passed; a mismatch
    // leaves the last look in shown for the message.
    do {
      shown = source->currentCursor();
    } while (!(shown && isOneOf(shown->bytes, rows[i].loaded)) &&
             std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(isOneOf(shown->bytes, rows[i].loaded))
        << "shown " << describe(shown->bytes) << ", loaded " << describe(rows[i].loaded.front());
  }
}

TEST(X11CursorSourceTest, AnApplicationsOwnCursorHasOtherBytesThanEveryThemeCursor) {
  auto source = makeX11CursorSource();
  test::ChildProcess windows({test::cursorWindowsPath(), "@pixmap"});
  ASSERT_TRUE(windows.readUntil([](const std::string& out) { return out == "ready\n"; }, 10s))
      << windows.err();
  ASSERT_TRUE(windows.write("enter 0\n"));
  ASSERT_TRUE(windows.readUntil([](const std::string& out) { return out == "ready\nok\n"; }, 5s));

  auto shown = source->currentCursor();
  // The 272 bytes are the 16-byte header and 64 pixels of 4 bytes.
  ASSERT_TRUE(shown && shown->bytes);
  // The hollow 8x8 square, as the server holds it.
  EXPECT_EQ(describe(shown->bytes), "8x8 hot 3,3, 272 bytes");
  for (int i = 0; i < kStandardCursorCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(isOneOf(
        shown->bytes, source->standardCursor(static_cast<StandardCursor>(i), kSourceCursorSize)));
  }
}

// A shown image names the size its references are loaded at; the themes'
// own sizes stay in, for a theme whose images are not squares of their size.
TEST(X11CursorSourceTest, ReferencesAtAShownSizeKeepTheThemesOwnSize) {
  auto source = makeX11CursorSource();
  const CursorImages own = source->standardCursor(StandardCursor::kIBeam, kSourceCursorSize);
  // Asking for 48 adds images and drops none: each image of the kSourceCursorSize list must be in
  // this one too, with at least one of 48x48.
  const CursorImages at48 = source->standardCursor(StandardCursor::kIBeam, 48);
  ASSERT_FALSE(own.empty());
  for (const CursorImageBytes& image : own) EXPECT_TRUE(isOneOf(image, at48));
  EXPECT_TRUE(std::any_of(at48.begin(), at48.end(), [](const CursorImageBytes& image) {
    return describe(image).starts_with("48x48");
  })) << describe(at48.back());
}

TEST(X11CursorSourceTest, WithoutADisplayThereIsNoCursor) {
  // Copied, because setenv may invalidate the pointer that getenv returned.
  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  setenv("DISPLAY", ":9876", 1);
  auto source = makeX11CursorSource();
  // Results are kept in plain flags and DISPLAY is put back before they are checked, so later
  // tests in this process get the session's display again.
  const bool shown = source->currentCursor().has_value();
  const bool arrow = !source->standardCursor(StandardCursor::kArrow, kSourceCursorSize).empty();
  const bool eastWest =
      source->windowResizeCursor(WindowResizeCursor::kEastWest, kSourceCursorSize).has_value();
  setenv("DISPLAY", display.c_str(), 1);

  EXPECT_FALSE(shown);
  EXPECT_FALSE(arrow);
  EXPECT_FALSE(eastWest);
}

TEST(X11CursorSourceImageBytesTest, EqualFieldsGiveEqualBytesAndEveryFieldCounts) {
  // Four pixels fit 2x2, 4x1 and 1x4 alike, so the first two variants below differ from base in
  // the header alone.
  const uint32_t pixels[] = {0xff000000, 0x80808080, 0, 0x01020304};
  const auto base = x11CursorImageBytes(2, 2, 1, 0, pixels);
  EXPECT_EQ(base, x11CursorImageBytes(2, 2, 1, 0, std::vector<uint32_t>(pixels, pixels + 4)));
  const uint32_t otherPixels[] = {0xff000000, 0x80808080, 0, 0x01020305};
  // Changed in turn: the shape twice, hot x, hot y, and the lowest bit of the last pixel.
  const std::vector<CursorImageBytes> others = {
      x11CursorImageBytes(4, 1, 1, 0, pixels), x11CursorImageBytes(1, 4, 1, 0, pixels),
      x11CursorImageBytes(2, 2, 0, 0, pixels), x11CursorImageBytes(2, 2, 1, 1, pixels),
      x11CursorImageBytes(2, 2, 1, 0, otherPixels)};
  for (size_t i = 0; i < others.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(others[i], base);
  }
}

}  // namespace
}  // namespace sky
