// What the capture session tells the encoder of where each encoded frame
// changed: everything taken in since the last encode that reached the session.
#include <gtest/gtest.h>

#include "capture/capture_rig.h"

namespace sky::test {
namespace {

using namespace std::chrono_literals;

constexpr Rect kA{.x = 0, .y = 0, .width = 16, .height = 16};
constexpr Rect kB{.x = 640, .y = 320, .width = 64, .height = 64};
constexpr Rect kC{.x = 1200, .y = 700, .width = 2, .height = 2};
// Lies between kA and kB, inside the box that spans them both (0,0 to 704,384), and likewise
// inside the box around kA and kC. An area that merged two changes into one bounding rectangle
// would intersect it and fail the checks below.
constexpr Rect kElsewhere{.x = 300, .y = 100, .width = 16, .height = 16};

// One entry per frame the session was handed, in order. A refused submission is listed too, so an
// index here counts submissions, not successful encodes.
std::vector<ChangedArea> areasEncoded(CaptureRig& rig) {
  std::vector<ChangedArea> areas;
  for (const auto& frame : rig.session()->frames()) areas.push_back(frame.changed);
  return areas;
}

void encodeNow(CaptureRig& rig) {
  rig.onQueue([&] { rig.capturer->encodeNow(); });
}

TEST(CaptureChangedAreaTest, AnEncodeCarriesEveryChangeSinceTheLastAndARepeatCarriesNone) {
  CaptureRig rig;
  rig.make();
  rig.startRunning();
  rig.at(250ms, [&] { rig.deliverFrame(ChangedArea::whole()); });
  rig.at(255ms, [&] { encodeNow(rig); });
  // Two frames while the notice of the first is outstanding: the second
  // replaces the first unencoded, so the encode owes both their changes.
  rig.at(260ms, [&] { rig.deliverFrame(ChangedArea::of(kA)); });
  rig.at(270ms, [&] { rig.deliverFrame(ChangedArea::of(kB)); });
  rig.at(280ms, [&] { encodeNow(rig); });
  // The same frame again: nothing changed since it was encoded.
  rig.at(290ms, [&] { encodeNow(rig); });
  // Unlike the repeat above, this is a new frame, but one that reports no change; its encode must
  // not fall back to whole.
  rig.at(300ms, [&] { rig.deliverFrame(ChangedArea()); });
  rig.at(310ms, [&] { encodeNow(rig); });

  const auto areas = areasEncoded(rig);
  ASSERT_EQ(areas.size(), 4u);
  EXPECT_TRUE(areas[0].isWhole());
  // The two intersects() checks below only show that nothing is missing. This one and the
  // kElsewhere check limit the area from above.
  EXPECT_FALSE(areas[1].isWhole());
  EXPECT_TRUE(areas[1].intersects(kA));
  EXPECT_TRUE(areas[1].intersects(kB));
  EXPECT_FALSE(areas[1].intersects(kElsewhere));
  EXPECT_TRUE(areas[2].empty()) << "a repeated E";
  EXPECT_TRUE(areas[3].empty()) << "a frame that changed nowhere";
}

TEST(CaptureChangedAreaTest, AnUnknownChangeMakesTheNextEncodeWhole) {
  CaptureRig rig;
  rig.make();
  rig.startRunning();
  // Only kA is reported, yet the first encode must be whole, because the session has no earlier
  // picture to build on.
  rig.at(250ms, [&] { rig.deliverFrame(ChangedArea::of(kA)); });
  rig.at(255ms, [&] { encodeNow(rig); });
  rig.at(260ms, [&] { rig.deliverFrame(ChangedArea::of(kA)); });
  // The unknown change sits between two known ones: neither the kA before it nor the kB after it
  // may narrow the area owed.
  rig.at(270ms, [&] { rig.deliverFrame(ChangedArea::whole()); });
  rig.at(280ms, [&] { rig.deliverFrame(ChangedArea::of(kB)); });
  rig.at(290ms, [&] { encodeNow(rig); });

  const auto areas = areasEncoded(rig);
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_TRUE(areas[0].isWhole()) << "nothing was encoded before the first frame";
  EXPECT_TRUE(areas[1].isWhole());
}

TEST(CaptureChangedAreaTest, ARefusedSubmissionLeavesItsAreaToTheNextEncode) {
  CaptureRig rig;
  rig.make();
  rig.startRunning();
  // One entry per submission, in order: the first is accepted, the second is refused. The later
  // ones succeed, as the single ERR text below shows.
  rig.session()->scriptEncodeFailures({std::nullopt, EncoderErrc::kBadFrame});
  rig.at(250ms, [&] { rig.deliverFrame(ChangedArea::whole()); });
  rig.at(255ms, [&] { encodeNow(rig); });
  rig.at(260ms, [&] { rig.deliverFrame(ChangedArea::of(kA)); });
  rig.at(265ms, [&] { encodeNow(rig); });  // refused: "ERR encode -4"
  rig.at(270ms, [&] { rig.deliverFrame(ChangedArea::of(kC)); });
  rig.at(275ms, [&] { encodeNow(rig); });
  rig.at(280ms, [&] { encodeNow(rig); });

  EXPECT_EQ(infoTextsOf(rig.takeMessages()),
            (std::vector<std::string>{"READY 1280x720", "ERR encode -4"}));
  const auto areas = areasEncoded(rig);
  ASSERT_EQ(areas.size(), 4u);
  // The refused submission itself, which the session recorded with its area before the refusal.
  EXPECT_EQ(areas[1], ChangedArea::of(kA));
  EXPECT_TRUE(areas[2].intersects(kA)) << "the refused frame's change is still owed";
  EXPECT_TRUE(areas[2].intersects(kC));
  EXPECT_FALSE(areas[2].intersects(kElsewhere));
  // The third submission went through and settled both kA and kC, so a repeat owes nothing.
  EXPECT_TRUE(areas[3].empty());
}

}  // namespace
}  // namespace sky::test
