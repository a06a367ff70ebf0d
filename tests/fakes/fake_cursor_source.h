#pragma once
// A scripted CursorSource that records what it was asked.
//
//   FakeCursorSource source;
//   source.setStandard(StandardCursor::kIBeam, bytesOf("ibeam"));
//   source.show(CursorImage{bytesOf("ibeam")});    // or show(std::nullopt)
//
// Not thread-safe: set it up before the code under test runs, and change the
// shown cursor only on the thread that ticks.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cursor/cursor_source.h"

namespace sky {

// Made-up image bytes: the characters of `text`.
CursorImageBytes bytesOf(std::string_view text);

class FakeCursorSource final : public CursorSource {
 public:
  // Every standard cursor starts without images and no window-resize cursor
  // exists. A cursor set at the source's size stands for every size that has
  // no images of its own. setStandard gives one theme's image, or none.
  void setStandard(StandardCursor which, std::optional<CursorImageBytes> bytes,
                   CursorSize size = kSourceCursorSize);
  void setStandardImages(StandardCursor which, CursorImages images,
                         CursorSize size = kSourceCursorSize);
  void setWindowResize(WindowResizeCursor which, std::optional<CursorImages> images);
  void show(std::optional<CursorImage> cursor) { shown_ = std::move(cursor); }
  // From now on no cursor is shown and the window system is gone.
  void loseWindowSystem() {
    shown_.reset();
    gone_ = true;
  }

  // Every call in order: "standard <n>", "resize <n>", "current";
  // a size other than the source's is added as "@<size>".
  const std::vector<std::string>& calls() const { return calls_; }

  CursorImages standardCursor(StandardCursor which, CursorSize size) override;
  std::optional<CursorImages> windowResizeCursor(WindowResizeCursor which,
                                                 CursorSize size) override;
  std::optional<CursorImage> currentCursor() override;
  bool windowSystemGone() override { return gone_; }

 private:
  std::array<CursorImages, kStandardCursorCount> standard_{};
  std::map<std::pair<StandardCursor, CursorSize>, CursorImages> sizedStandard_;
  std::array<std::optional<CursorImages>, kWindowResizeCursorCount> windowResize_{};
  std::optional<CursorImage> shown_;
  bool gone_ = false;
  std::vector<std::string> calls_;
};

}  // namespace sky
