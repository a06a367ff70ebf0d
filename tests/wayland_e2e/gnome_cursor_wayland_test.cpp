// Runs in the Wayland session of scripts/with-session.sh (SKY_SESSION=wayland):
// mutter headless with one 1280x720 monitor. The pointer is moved through a
// RemoteDesktop session (remote_input.py). Elsewhere every test skips itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "cursor/cursor_reference_table.h"
#include "platform/pipewire/gnome_cursor_source.h"
#include "platform/pipewire/gnome_screen_source.h"
#include "support/child_process.h"
#include "support/framed_reader.h"
#include "support/run_process.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

bool inWaylandSession() { return std::getenv("WAYLAND_DISPLAY") && gnomeScreenCastReachable(); }

// Pointer moves through a RemoteDesktop session of mutter's.
class RemoteInput {
 public:
  RemoteInput()
      : process_({"/usr/bin/python3", SKY_SOURCE_DIR "/tests/wayland_e2e/remote_input.py"}) {
    ready_ = process_.readLine(10s) == "ready";
  }
  bool ready() const { return ready_; }
  bool send(const std::string& command) {
    return process_.write(command + "\n") && process_.readLine(5s) == "ok";
  }

 private:
  test::ChildProcess process_;
  bool ready_ = false;
};

// Where things are on the 1280x720 monitor: weston-simple-shm (which sets no
// cursor, so mutter hides it) near the top-left corner, and a weston-terminal
// started by the test in the middle (an i-beam of its own theme size, 32).
constexpr const char* kOverDesktop = "move 200 600";
constexpr const char* kOverTerminal = "move 640 360";
constexpr const char* kOverCursorlessClient = "move 100 100";

// A source's shown cursor once it satisfies `wanted`, polled as the monitor does.
std::optional<CursorImage> shownOnce(CursorSource& source,
                                     const std::function<bool(const CursorImage&)>& wanted) {
  for (int i = 0; i < 50; ++i) {
    if (auto shown = source.currentCursor(); shown && wanted(*shown)) return shown;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

class GnomeCursorWaylandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!inWaylandSession()) GTEST_SKIP() << "needs the Wayland test session";
    input_.emplace();
    ASSERT_TRUE(input_->ready());
    terminal_.emplace(std::vector<std::string>{"weston-terminal"}, test::ChildOptions::silent());
    std::this_thread::sleep_for(1500ms);  // mapped and drawn
  }

  std::optional<RemoteInput> input_;
  std::optional<test::ChildProcess> terminal_;
};

// mutter's own arrow and a client's i-beam both match the theme's image at
// the bitmap's size, and only there.
TEST_F(GnomeCursorWaylandTest, ShownCursorsEqualTheThemesImagesAtTheirSize) {
  auto source = makeGnomeCursorSource();
  source->currentCursor();  // opens the screen cast
  ASSERT_TRUE(input_->send(kOverDesktop));
  auto arrow = shownOnce(*source, [](const CursorImage& c) { return c.size == 24; });
  ASSERT_TRUE(arrow);
  ASSERT_TRUE(arrow->bytes);
  EXPECT_EQ(arrow->bytes, source->standardCursor(StandardCursor::kArrow, 24).bytes);

  ASSERT_TRUE(input_->send(kOverTerminal));
  auto ibeam = shownOnce(*source, [](const CursorImage& c) { return c.size == 32; });
  ASSERT_TRUE(ibeam);
  ASSERT_TRUE(ibeam->bytes);
  EXPECT_EQ(ibeam->bytes, source->standardCursor(StandardCursor::kIBeam, 32).bytes);
  EXPECT_NE(ibeam->bytes, source->standardCursor(StandardCursor::kIBeam, kSourceCursorSize).bytes);

  ASSERT_TRUE(input_->send(kOverCursorlessClient));
  auto hidden = shownOnce(*source, [](const CursorImage& c) { return !c.bytes; });
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->size, kSourceCursorSize);
  EXPECT_FALSE(source->windowSystemGone());
}

// The cursor job: the first shape without any motion, then each change of
// name once; a hidden cursor reads as an arrow, as a blank one does on X11.
TEST_F(GnomeCursorWaylandTest, TheCursorJobReportsTheFirstShapeAndEachChange) {
  ASSERT_TRUE(input_->send(kOverTerminal));
  test::ChildProcess job({test::binaryPath(), "cursor"});
  auto texts = [&] { return test::infoTexts(test::parseFramedStream(job.output())); };
  auto reported = [&](size_t n) {
    return job.readUntil([&](const std::string&) { return texts().size() >= n; }, 10s);
  };
  ASSERT_TRUE(reported(1)) << job.err();
  EXPECT_EQ(texts(), std::vector<std::string>{"CURSOR IBEAM"});

  const char* moves[] = {kOverDesktop, kOverTerminal, kOverCursorlessClient};
  for (size_t i = 0; i < std::size(moves); ++i) {
    ASSERT_TRUE(input_->send(moves[i]));
    ASSERT_TRUE(reported(i + 2)) << moves[i];
  }
  // Another move over the same kind of place changes nothing.
  ASSERT_TRUE(input_->send("move 210 610"));
  std::this_thread::sleep_for(700ms);
  job.closeInput();
  EXPECT_EQ(job.finish(5s), 0);
  EXPECT_EQ(texts(), (std::vector<std::string>{"CURSOR IBEAM", "CURSOR ARROW", "CURSOR IBEAM",
                                               "CURSOR ARROW"}));
}

}  // namespace
}  // namespace sky
