/*
 * Turns the painter's lines into changes and times each one to the first later picture that shows
 * its colour. The matcher holds all changes with their state, and onPicture updates those still
 * unmatched. It relies on pictures coming in stream order, because pictures up to a change's time
 * decide whether its colour was already there. results() can then be read in the order the changes
 * were given.
 */
#include "compare/change_latency.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace sky::compare {
namespace {

// The next space-separated field as a number in `base`; false at the end or
// on anything else.
template <typename T>
bool nextField(std::string_view& text, T& value, int base = 10) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  // from_chars skips no blanks itself, hence the loop above, and it reports a value too large for
  // T as an error.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return text.empty() || text.front() == ' ';
}

}  // namespace

std::optional<PaintedChange> parsePaintedChange(std::string_view line) {
  PaintedChange c;
  if (!nextField(line, c.timeNs) || !nextField(line, c.x) || !nextField(line, c.y) ||
      !nextField(line, c.width) || !nextField(line, c.height) || !nextField(line, c.rgb, 16)) {
    return std::nullopt;
  }
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  if (!line.empty() || c.width <= 0 || c.height <= 0 || c.x < 0 || c.y < 0) return std::nullopt;
  return c;
}

ChangeMatcher::ChangeMatcher(std::vector<PaintedChange> changes, int32_t scale)
    : scale_(std::max(1, scale)) {
  for (const PaintedChange& c : changes) tracked_.push_back({.change = c});
}

bool ChangeMatcher::shows(const Picture& p, const PaintedChange& c) const {
  // A square at x 800, 64 wide, at scale 8 is looked up at (800 + 32) / 8 = 104.
  const int32_t x = (c.x + c.width / 2) / scale_;
  const int32_t y = (c.y + c.height / 2) / scale_;
  if (x >= p.width || y >= p.height) return false;
  const size_t at =
      (static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)) * 3;
  if (at + 3 > p.rgb.size()) return false;
  for (int channel = 0; channel < 3; ++channel) {
    // For 0xff8000 the shifts 16, 8 and 0 give 255, 128 and 0.
    const int want = static_cast<int>((c.rgb >> (16 - 8 * channel)) & 0xff);
    if (std::abs(static_cast<int>(p.rgb[at + static_cast<size_t>(channel)]) - want) >
        kColourTolerance) {
      return false;
    }
  }
  return true;
}

void ChangeMatcher::onPicture(uint64_t arrivalNs, const Picture& picture) {
  for (Tracked& t : tracked_) {
    if (t.latencyNs) continue;
    if (arrivalNs <= t.change.timeNs) {
      // Overwritten by each earlier picture, so the last one before the change decides.
      t.shownBefore = shows(picture, t.change);
    } else if (!t.shownBefore && shows(picture, t.change)) {
      t.latencyNs = arrivalNs - t.change.timeNs;
    }
  }
}

std::vector<ChangeMatch> ChangeMatcher::results() const {
  std::vector<ChangeMatch> matches;
  for (const Tracked& t : tracked_) matches.push_back({t.change.timeNs, t.latencyNs});
  return matches;
}

}  // namespace sky::compare
