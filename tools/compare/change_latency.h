#pragma once
// Glass to wire: from each change the painter made to the arrival of the
// first frame whose picture shows it. A frame that arrives after a change may
// still have been grabbed before it; its picture tells, its size does not
// (a refresh of the old picture can be larger than the change).
//
//   ChangeMatcher matcher(changes, 8);              // pictures at 1/8 of the screen
//   for each decoded frame, in stream order:
//     matcher.onPicture(frame.arrivalNs, picture);
//   for (const ChangeMatch& m : matcher.results()) if (m.latencyNs) ...
//
// A change shows when the picture's pixel at the centre of its square is
// within kColourTolerance of its colour in each channel. A change whose
// colour already showed there in the last picture before it cannot be seen
// and stays unmatched.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace sky::compare {

// One line of the painter's "changes" mode: "<ns> <x> <y> <w> <h> <rrggbb>".
struct PaintedChange {
  uint64_t timeNs = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;
  uint32_t rgb = 0;
};
std::optional<PaintedChange> parsePaintedChange(std::string_view line);

// Packed 8-bit R, G, B, rows of width.
struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::span<const uint8_t> rgb;
};

struct ChangeMatch {
  uint64_t changeNs = 0;
  std::optional<uint64_t> latencyNs;  // none when no picture after it shows it
};

class ChangeMatcher {
 public:
  static constexpr int kColourTolerance = 48;

  // `scale`: screen pixels per picture pixel in each direction.
  ChangeMatcher(std::vector<PaintedChange> changes, int32_t scale);

  // Pictures in stream order, each with the arrival of its frame.
  void onPicture(uint64_t arrivalNs, const Picture& picture);
  std::vector<ChangeMatch> results() const;

 private:
  struct Tracked {
    PaintedChange change;
    bool shownBefore = false;
    std::optional<uint64_t> latencyNs;
  };
  bool shows(const Picture& picture, const PaintedChange& change) const;

  std::vector<Tracked> tracked_;
  int32_t scale_;
};

}  // namespace sky::compare
