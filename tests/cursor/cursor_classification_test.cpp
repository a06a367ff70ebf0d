/*
 * Checks how a cursor's image bytes turn into a cursor name, and when a change of name is
 * reported. A fake source is filled with short texts standing in for bitmaps, buildReferenceTable
 * turns it into an ordered list of named rows, and classifyCursor looks the shown bytes up in that
 * list, with ARROW as the answer when nothing matches. The monitor tests go one step further: they
 * put a cursor in the source, call tick() and collect the names handed to the callback. Row order
 * matters throughout, because several rows share a name and some share an image.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cursor/cursor_monitor.h"
#include "cursor/cursor_reference_table.h"
#include "fakes/fake_cursor_source.h"
#include "fakes/manual_task_queue.h"

namespace sky {
namespace {

using SC = StandardCursor;
using WR = WindowResizeCursor;

// Every standard cursor with an image of its own; window-resize cursors are
// added by the tests that need them.
FakeCursorSource standardCursors() {
  FakeCursorSource source;
  // The texts all differ, so a match points to a single row unless a test overrides an image. The
  // order is that of kStandardNames: the entry at index 4, "left-right", belongs to the first
  // SIZEWE there. Keep the two lists in step when adding a cursor.
  const std::pair<SC, const char*> images[] = {
      {SC::kArrow, "arrow"},
      {SC::kIBeam, "ibeam"},
      {SC::kPointingHand, "hand"},
      {SC::kCrosshair, "cross"},
      {SC::kResizeLeftRight, "left-right"},
      {SC::kResizeLeft, "left"},
      {SC::kResizeRight, "right"},
      {SC::kResizeUpDown, "up-down"},
      {SC::kResizeUp, "up"},
      {SC::kResizeDown, "down"},
      {SC::kOperationNotAllowed, "not-allowed"},
      {SC::kOpenHand, "open-hand"},
      {SC::kClosedHand, "closed-hand"},
      {SC::kIBeamForVerticalLayout, "vertical-ibeam"},
  };
  for (auto [which, text] : images) source.setStandard(which, bytesOf(text));
  return source;
}

// The east-west window-resize cursor is drawn like the left-right one, as
// systems that have it tend to do.
FakeCursorSource withWindowResizeCursors() {
  FakeCursorSource source = standardCursors();
  // These bytes equal those of kResizeLeftRight, so two rows match "left-right". Both are named
  // SIZEWE, so the answer is the same whichever is found.
  source.setWindowResize(WR::kEastWest, CursorImages{bytesOf("left-right")});
  source.setWindowResize(WR::kNorthSouth, CursorImages{bytesOf("window-ns")});
  source.setWindowResize(WR::kNorthEastSouthWest, CursorImages{bytesOf("window-nesw")});
  source.setWindowResize(WR::kNorthWestSouthEast, CursorImages{bytesOf("window-nwse")});
  return source;
}

// Reduces a table to its names in row order. The views copy no characters, so use them only while
// the text behind the names is alive.
std::vector<std::string_view> namesOf(const ReferenceTable& table) {
  std::vector<std::string_view> names;
  for (const auto& entry : table) names.push_back(entry.name);
  return names;
}

// One name per standard row, repeats included: 14 rows share 8 names. The vertical i-beam comes
// last, which is why a second IBEAM follows the SIZEALL pair.
const std::vector<std::string_view> kStandardNames = {
    "ARROW",  "IBEAM",  "HAND",   "CROSS", "SIZEWE",  "SIZEWE",  "SIZEWE",
    "SIZENS", "SIZENS", "SIZENS", "NO",    "SIZEALL", "SIZEALL", "IBEAM"};

// Checks row order and row count through names alone. Absent window-resize cursors add no row, and
// those present follow a fixed order rather than the order in which they were set: "diagonals
// only" sets north-west first, yet SIZENESW is expected before SIZENWSE.
TEST(CursorReferenceTableTest, StandardRowsComeFirstThenTheWindowResizeRowsTheSystemHas) {
  struct Case {
    const char* name;
    std::vector<WR> present;
    std::vector<std::string_view> extraNames;
  };
  const Case cases[] = {
      {.name = "none", .present = {}, .extraNames = {}},
      {.name = "all",
       .present = {WR::kEastWest, WR::kNorthSouth, WR::kNorthEastSouthWest,
                   WR::kNorthWestSouthEast},
       .extraNames = {"SIZEWE", "SIZENS", "SIZENESW", "SIZENWSE"}},
      {.name = "diagonals only",
       .present = {WR::kNorthWestSouthEast, WR::kNorthEastSouthWest},
       .extraNames = {"SIZENESW", "SIZENWSE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCursorSource source = standardCursors();
    // All window-resize cursors get the same bytes here, which shows that identical images in
    // different rows do not merge the rows.
    for (WR which : c.present) source.setWindowResize(which, CursorImages{bytesOf("w")});
    std::vector<std::string_view> expected = kStandardNames;
    expected.insert(expected.end(), c.extraNames.begin(), c.extraNames.end());
    EXPECT_EQ(namesOf(buildReferenceTable(source)), expected);
  }
}

// A missing image empties a row but does not remove it, so the positions of later rows stay put.
// The same holds for a window-resize cursor that is present with no images, unlike one that is
// absent.
TEST(CursorReferenceTableTest, AStandardCursorWithoutImageKeepsItsRow) {
  FakeCursorSource source = standardCursors();
  source.setStandard(SC::kIBeam, std::nullopt);
  source.setWindowResize(WR::kNorthSouth, CursorImages{});  // present, no image
  ReferenceTable table = buildReferenceTable(source);
  // 14 standard rows plus the one window-resize row, which therefore sits at index 14.
  EXPECT_EQ(namesOf(table).size(), 15u);
  EXPECT_TRUE(table[1].images.empty());
  EXPECT_EQ(table[14].name, "SIZENS");
  EXPECT_TRUE(table[14].images.empty());
}

// A match needs the whole byte string to be equal: "arr" and "ibeam!" both miss and fall back to
// ARROW. Empty bytes also end as ARROW here, but only because no row in this table holds an empty
// image.
TEST(CursorClassificationTest, NamesTheFirstEntryWithEqualBytes) {
  struct Case {
    const char* name;
    std::optional<CursorImageBytes> shown;
    std::string_view expected;
  };
  const Case cases[] = {
      {.name = "arrow", .shown = bytesOf("arrow"), .expected = "ARROW"},
      {.name = "i-beam", .shown = bytesOf("ibeam"), .expected = "IBEAM"},
      {.name = "vertical i-beam", .shown = bytesOf("vertical-ibeam"), .expected = "IBEAM"},
      {.name = "pointing hand", .shown = bytesOf("hand"), .expected = "HAND"},
      {.name = "crosshair", .shown = bytesOf("cross"), .expected = "CROSS"},
      {.name = "resize right", .shown = bytesOf("right"), .expected = "SIZEWE"},
      {.name = "resize up", .shown = bytesOf("up"), .expected = "SIZENS"},
      {.name = "not allowed", .shown = bytesOf("not-allowed"), .expected = "NO"},
      {.name = "open hand", .shown = bytesOf("open-hand"), .expected = "SIZEALL"},
      {.name = "closed hand", .shown = bytesOf("closed-hand"), .expected = "SIZEALL"},
      {.name = "window east-west, twin of left-right",
       .shown = bytesOf("left-right"),
       .expected = "SIZEWE"},
      {.name = "window north-south", .shown = bytesOf("window-ns"), .expected = "SIZENS"},
      {.name = "window diagonal /", .shown = bytesOf("window-nesw"), .expected = "SIZENESW"},
      {.name = "window diagonal \\", .shown = bytesOf("window-nwse"), .expected = "SIZENWSE"},
      {.name = "an application's own cursor", .shown = bytesOf("custom"), .expected = "ARROW"},
      {.name = "a prefix of a reference image", .shown = bytesOf("arr"), .expected = "ARROW"},
      {.name = "longer than a reference image", .shown = bytesOf("ibeam!"), .expected = "ARROW"},
      {.name = "empty bytes", .shown = CursorImageBytes{}, .expected = "ARROW"},
      {.name = "no bytes", .shown = std::nullopt, .expected = "ARROW"},
  };
  FakeCursorSource source = withWindowResizeCursors();
  const ReferenceTable table = buildReferenceTable(source);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classifyCursor(table, c.shown), c.expected);
  }
}

// Each override gives a later row the image of an earlier one with a different name, so the result
// shows which row won. "cross" is in row 3 and again in the kResizeUp row at index 8; "hand" is in
// row 2 and again in a window-resize row.
TEST(CursorClassificationTest, EarlierRowsWinOverLaterRowsWithTheSameImage) {
  FakeCursorSource source = withWindowResizeCursors();
  source.setStandard(SC::kResizeUp, bytesOf("cross"));
  source.setWindowResize(WR::kNorthEastSouthWest, CursorImages{bytesOf("hand")});
  const ReferenceTable table = buildReferenceTable(source);
  EXPECT_EQ(classifyCursor(table, bytesOf("cross")), "CROSS");
  EXPECT_EQ(classifyCursor(table, bytesOf("hand")), "HAND");
}

// Absent bytes must not be treated as equal to a row's absent image, nor as an empty image. The
// i-beam row holds a real image of zero length, so empty bytes name it, while std::nullopt falls
// back to ARROW.
TEST(CursorClassificationTest, RowsWithoutImageNeverMatch) {
  FakeCursorSource source = standardCursors();
  source.setStandard(SC::kArrow, std::nullopt);
  source.setStandard(SC::kIBeam, CursorImageBytes{});
  source.setStandard(SC::kPointingHand, std::nullopt);
  const ReferenceTable table = buildReferenceTable(source);
  EXPECT_EQ(classifyCursor(table, std::nullopt), "ARROW");
  EXPECT_EQ(classifyCursor(table, bytesOf("hand")), "ARROW");
  // An empty image is still an image.
  EXPECT_EQ(classifyCursor(table, CursorImageBytes{}), "IBEAM");
}

// Two themes in use (the desktop's and the X cursor default): a cursor drawn
// from either is named by its row, a row's order still decides between rows,
// and an image both themes share is compared once.
TEST(CursorClassificationTest, ACursorDrawnFromAnyThemeInUseIsNamedByItsRow) {
  FakeCursorSource source = standardCursors();
  // The same image given twice must end up in the row once, which the check on table[0] confirms.
  source.setStandardImages(SC::kArrow, {bytesOf("arrow"), bytesOf("arrow")});
  source.setStandardImages(SC::kIBeam, {bytesOf("ibeam"), bytesOf("other-ibeam")});
  // The other theme draws its crosshair like the first theme's hand.
  source.setStandardImages(SC::kCrosshair, {bytesOf("cross"), bytesOf("hand")});
  source.setWindowResize(WR::kNorthEastSouthWest, CursorImages{bytesOf("nesw"), bytesOf("nesw2")});
  const ReferenceTable table = buildReferenceTable(source);
  EXPECT_EQ(table[0].images, CursorImages{bytesOf("arrow")});
  // "hand" is in both the pointing-hand row and the crosshair row, and the earlier one gives HAND.
  // "other-arrow" is in no row, so its ARROW is the fallback and not a match.
  const std::pair<const char*, std::string_view> cases[] = {
      {"ibeam", "IBEAM"},   {"other-ibeam", "IBEAM"}, {"cross", "CROSS"},       {"hand", "HAND"},
      {"nesw", "SIZENESW"}, {"nesw2", "SIZENESW"},    {"other-arrow", "ARROW"},
  };
  for (auto [shown, name] : cases) {
    SCOPED_TRACE(shown);
    EXPECT_EQ(classifyCursor(table, bytesOf(shown)), name);
  }
}

// The diagonal names exist only in window-resize rows, so without those the bytes match nothing.
// "left-right" still gives SIZEWE because a standard row holds it.
TEST(CursorClassificationTest, WithoutWindowResizeCursorsTheDiagonalsAreArrows) {
  FakeCursorSource source = standardCursors();
  const ReferenceTable table = buildReferenceTable(source);
  EXPECT_EQ(classifyCursor(table, bytesOf("window-nesw")), "ARROW");
  EXPECT_EQ(classifyCursor(table, bytesOf("window-nwse")), "ARROW");
  EXPECT_EQ(classifyCursor(table, bytesOf("left-right")), "SIZEWE");
}

// A tick's view of the system: a cursor with bytes, one without, or none.
std::optional<CursorImage> shows(const char* text) { return CursorImage{bytesOf(text)}; }
// With no cursor a tick reports nothing and leaves the last name in place.
const std::optional<CursorImage> kNoCursor = std::nullopt;
// The outer optional is set and only the bytes are missing, so this counts as a cursor and is
// named ARROW, unlike kNoCursor.
const std::optional<CursorImage> kWithoutImage = CursorImage{};

// Changes are judged by name, not by image: going from "open-hand" to "closed-hand" stays SIZEALL
// and reports once. In the last case six ticks give two reports, since the second "ibeam" still
// equals the name remembered across the tick without a cursor.
TEST(CursorMonitorTest, ReportsOnlyChangesOfName) {
  struct Case {
    const char* name;
    std::vector<std::optional<CursorImage>> ticks;
    std::vector<std::string> reported;
  };
  const Case cases[] = {
      {.name = "the first tick reports, a still cursor does not",
       .ticks = {shows("arrow"), shows("arrow"), shows("arrow")},
       .reported = {"ARROW"}},
      {.name = "an unknown cursor first is an arrow",
       .ticks = {shows("custom")},
       .reported = {"ARROW"}},
      {.name = "arrow to an unknown cursor and back",
       .ticks = {shows("arrow"), shows("custom"), shows("arrow")},
       .reported = {"ARROW"}},
      {.name = "a cursor without image is an arrow",
       .ticks = {shows("ibeam"), kWithoutImage, shows("arrow")},
       .reported = {"IBEAM", "ARROW"}},
      {.name = "both i-beams",
       .ticks = {shows("ibeam"), shows("vertical-ibeam"), shows("ibeam")},
       .reported = {"IBEAM"}},
      {.name = "both hands",
       .ticks = {shows("open-hand"), shows("closed-hand"), shows("open-hand")},
       .reported = {"SIZEALL"}},
      {.name = "every change",
       .ticks = {shows("arrow"), shows("ibeam"), shows("hand"), shows("arrow"),
                 shows("window-nesw")},
       .reported = {"ARROW", "IBEAM", "HAND", "ARROW", "SIZENESW"}},
      {.name = "no cursor at all", .ticks = {kNoCursor, kNoCursor}, .reported = {}},
      {.name = "no cursor keeps the last name",
       .ticks = {kNoCursor, shows("ibeam"), kNoCursor, shows("ibeam"), kNoCursor, shows("hand")},
       .reported = {"IBEAM", "HAND"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCursorSource source = withWindowResizeCursors();
    test::FakeClock clock;
    test::ManualTaskQueue ticks(clock);
    test::ManualTaskQueue::Scope onTicks(ticks);
    std::vector<std::string> reported;
    // The monitor is declared last, so it is destroyed first, before the queue, the source and the
    // vector its callback writes to. The callback copies each name into a string, so the record
    // does not depend on how long the view stays valid.
    CursorMonitor monitor(ticks, source, buildReferenceTable(source),
                          [&](std::string_view name) { reported.emplace_back(name); });
    // Ticks are driven by hand, one for each shown cursor, so the reports depend on the sequence
    // alone and not on time.
    for (const auto& shown : c.ticks) {
      source.show(shown);
      monitor.tick();
    }
    EXPECT_EQ(reported, c.reported);
  }
}

// A zero on either side takes precedence over the larger side: 0x24 gives kSourceCursorSize, not
// 24, while 32x24 gives 32.
TEST(CursorReferenceSizeTest, TheLargerSideNamesTheSizeAndAHiddenCursorNamesTheSources) {
  struct Case {
    uint32_t width, height;
    CursorSize size;
  };
  const Case cases[] = {
      {24, 24, 24},
      {32, 24, 32},
      {24, 48, 48},
      {1, 1, 1},
      {0, 0, kSourceCursorSize},
      {0, 24, kSourceCursorSize},
      {24, 0, kSourceCursorSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(cursorReferenceSize(c.width, c.height), c.size);
  }
}

// A bitmap is compared with the theme's images at its own size: an i-beam
// drawn at 48 matches only the 48 row, and the 48 table is built once.
TEST(CursorMonitorTest, ClassifiesEachCursorAgainstTheReferencesOfItsSize) {
  FakeCursorSource source = standardCursors();
  // Setting an image for size 48 leaves the one without a size in place, so the source now holds
  // two i-beams, "ibeam" and "ibeam@48", each matched only at its own size.
  source.setStandard(SC::kIBeam, bytesOf("ibeam@48"), 48);
  source.setStandard(SC::kPointingHand, bytesOf("hand@48"), 48);
  test::FakeClock clock;
  test::ManualTaskQueue ticks(clock);
  test::ManualTaskQueue::Scope onTicks(ticks);
  std::vector<std::string> reported;
  CursorMonitor monitor(ticks, source, buildReferenceTable(source),
                        [&](std::string_view name) { reported.emplace_back(name); });
  // Each expected name differs from the one before it, so all six ticks report and no wrong result
  // can hide behind the rule that only changes are reported.
  const std::optional<CursorImage> shown[] = {
      CursorImage{bytesOf("ibeam@48"), 48},  // IBEAM
      CursorImage{bytesOf("ibeam"), 48},     // the source's i-beam is no 48 image: ARROW
      CursorImage{bytesOf("hand@48"), 48},   // HAND
      CursorImage{bytesOf("hand@48")},       // not at the source's size: ARROW
      CursorImage{bytesOf("ibeam")},         // IBEAM
      CursorImage{std::nullopt, 48},         // without bytes: ARROW
  };
  for (const auto& cursor : shown) {
    source.show(cursor);
    monitor.tick();
  }
  EXPECT_EQ(reported,
            (std::vector<std::string>{"IBEAM", "ARROW", "HAND", "ARROW", "IBEAM", "ARROW"}));
  const auto& calls = source.calls();
  // One standard cursor's query stands for a whole table build. Several ticks show a cursor at 48,
  // yet it is queried at that size once, so the table is kept between ticks.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "standard 1@48"), 1);
  // std::count compares whole strings, so the "@48" call is not counted here. The single call
  // comes from building the table passed to the constructor, which the ticks without a size of
  // their own reuse.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "standard 1"), 1);
}

}  // namespace
}  // namespace sky
