/*
 * Answers cursor requests from tables the test fills beforehand, logging the image requests as
 * short strings. Standard cursors live in two tables, one for the source's size and one keyed by
 * cursor and size; a lookup tries the keyed one first and falls back to the other. Window-resize
 * cursors have a single table without sizes.
 */
#include "fakes/fake_cursor_source.h"

namespace sky {

CursorImageBytes bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

namespace {

std::string sizeSuffix(CursorSize size) {
  return size == kSourceCursorSize ? "" : "@" + std::to_string(size);
}

}  // namespace

void FakeCursorSource::setStandard(StandardCursor which, std::optional<CursorImageBytes> bytes,
                                   CursorSize size) {
  CursorImages images;
  // Without bytes the list stays empty, yet at another size it is still stored as an entry and
  // hides the source-size images.
  if (bytes) images.push_back(std::move(*bytes));
  setStandardImages(which, std::move(images), size);
}

void FakeCursorSource::setStandardImages(StandardCursor which, CursorImages images,
                                         CursorSize size) {
  if (size == kSourceCursorSize) {
    standard_[static_cast<size_t>(which)] = std::move(images);
  } else {
    sizedStandard_[{which, size}] = std::move(images);
  }
}

void FakeCursorSource::setWindowResize(WindowResizeCursor which,
                                       std::optional<CursorImages> images) {
  windowResize_[static_cast<size_t>(which)] = std::move(images);
}

CursorImages FakeCursorSource::standardCursor(StandardCursor which, CursorSize size) {
  calls_.push_back("standard " + std::to_string(static_cast<int>(which)) + sizeSuffix(size));
  if (auto sized = sizedStandard_.find({which, size}); sized != sizedStandard_.end())
    return sized->second;
  return standard_[static_cast<size_t>(which)];
}

std::optional<CursorImages> FakeCursorSource::windowResizeCursor(WindowResizeCursor which,
                                                                 CursorSize size) {
  calls_.push_back("resize " + std::to_string(static_cast<int>(which)) + sizeSuffix(size));
  // The size only reaches the log; the same images answer every size.
  return windowResize_[static_cast<size_t>(which)];
}

std::optional<CursorImage> FakeCursorSource::currentCursor() {
  calls_.push_back("current");
  return shown_;
}

}  // namespace sky
