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
  if (size == kSourceCursorSize) {
    standard_[static_cast<size_t>(which)].bytes = std::move(bytes);
  } else {
    sizedStandard_[{which, size}].bytes = std::move(bytes);
  }
}

void FakeCursorSource::setWindowResize(WindowResizeCursor which,
                                       std::optional<CursorImage> cursor) {
  windowResize_[static_cast<size_t>(which)] = std::move(cursor);
}

void FakeCursorSource::becomeAccessory() { calls_.push_back("accessory"); }

CursorImage FakeCursorSource::standardCursor(StandardCursor which, CursorSize size) {
  calls_.push_back("standard " + std::to_string(static_cast<int>(which)) + sizeSuffix(size));
  if (auto sized = sizedStandard_.find({which, size}); sized != sizedStandard_.end())
    return sized->second;
  return standard_[static_cast<size_t>(which)];
}

std::optional<CursorImage> FakeCursorSource::windowResizeCursor(WindowResizeCursor which,
                                                                CursorSize size) {
  calls_.push_back("resize " + std::to_string(static_cast<int>(which)) + sizeSuffix(size));
  return windowResize_[static_cast<size_t>(which)];
}

std::optional<CursorImage> FakeCursorSource::currentCursor() {
  calls_.push_back("current");
  return shown_;
}

}  // namespace sky
