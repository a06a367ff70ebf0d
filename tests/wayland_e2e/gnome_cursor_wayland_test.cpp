// Runs in the Wayland session of scripts/with-session.sh (SKY_SESSION=wayland):
// mutter headless with one 1280x720 monitor, or two for the tests that say so
// (SKY_WAYLAND_MONITOR=1280x720,1280x720). The pointer is moved through a
// RemoteDesktop session (remote_input.py). Elsewhere every test skips itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "cursor/cursor_reference_table.h"
#include "platform/pipewire/gnome_cursor_source.h"
#include "platform/pipewire/gnome_screen_source.h"
#include "support/child_process.h"
#include "support/cursor_theme_home.h"
#include "support/framed_reader.h"
#include "support/run_process.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

bool inWaylandSession() { return std::getenv("WAYLAND_DISPLAY") && gnomeScreenCastReachable(); }

// The monitors mutter lists.
size_t monitorCount() {
  const DisplayList list = makeGnomeScreenSource()->listDisplays();
  return list ? list.value().size() : 0;
}

// Pointer moves through a RemoteDesktop session of mutter's, in the
// coordinates of the monitor on `connector`.
class RemoteInput {
 public:
  explicit RemoteInput(const std::string& connector = "Meta-0")
      : process_({"/usr/bin/python3", SKY_SOURCE_DIR "/tests/wayland_e2e/remote_input.py",
                  "--connector", connector}) {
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

bool isOneOf(const std::optional<CursorImageBytes>& bytes, const CursorImages& images) {
  return bytes && std::find(images.begin(), images.end(), *bytes) != images.end();
}

// A source's shown cursor once it satisfies `wanted`, polled as the monitor does.
std::optional<CursorImage> shownOnce(CursorSource& source,
                                     const std::function<bool(const CursorImage&)>& wanted,
                                     std::chrono::milliseconds bound = 5s) {
  for (auto waited = 0ms; waited < bound; waited += 100ms) {
    if (auto shown = source.currentCursor(); shown && wanted(*shown)) return shown;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

// How many times the thread named `name` of process `pid` has gone to sleep
// (its voluntary context switches); nothing while no such thread exists.
std::optional<long> sleepsOfThread(pid_t pid, const std::string& name) {
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm != name) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      constexpr std::string_view kKey = "voluntary_ctxt_switches:";
      if (line.starts_with(kKey)) return std::stol(line.substr(kKey.size()));
    }
  }
  return std::nullopt;
}

class GnomeCursorWaylandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!inWaylandSession()) GTEST_SKIP() << "needs the Wayland test session";
    input_.emplace();
    ASSERT_TRUE(input_->ready());
    probe_ = makeGnomeCursorSource();
    probe_->currentCursor();  // opens the screen casts
  }

  // A terminal in the middle of the monitor that `input` moves on, started
  // with the pointer over it: it is mapped once mutter shows its i-beam there.
  // The pointer is nudged meanwhile, as mutter sends a stream the cursor when
  // the pointer moves; and the probe's casts are opened again every 5 s: with
  // two monitors, the probe's cast of the second was seen to show nothing of
  // the moves there for the whole bound (3 runs in 20).
  void startTerminal(RemoteInput& input, std::vector<std::string> env = {}) {
    ASSERT_TRUE(input.send(kOverTerminal));
    test::ChildOptions options = test::ChildOptions::silent();
    options.extraEnv = std::move(env);
    terminal_.emplace(std::vector<std::string>{"weston-terminal"}, options);
    const auto terminals = [](const CursorImage& c) { return c.size == 32; };
    const char* nudges[] = {"move 641 361", kOverTerminal};
    for (int i = 0; i < 30; ++i) {
      if (shownOnce(*probe_, terminals, 500ms)) return;
      ASSERT_TRUE(input.send(nudges[i % 2]));
      if (i % 10 == 9) {
        probe_ = makeGnomeCursorSource();
        probe_->currentCursor();  // opens the screen casts
      }
    }
    const std::optional<CursorImage> shown = probe_->currentCursor();
    FAIL() << "the terminal's cursor never showed; shown: "
           << (shown ? std::to_string(shown->size) + (shown->bytes ? "" : " hidden") : "none");
  }
  void startTerminal(std::vector<std::string> env = {}) { startTerminal(*input_, std::move(env)); }

  // A cursor job and the texts it reported.
  struct Job {
    explicit Job(std::vector<std::string> env = {})
        : process({test::binaryPath(), "cursor"}, {.extraEnv = std::move(env)}) {}
    std::vector<std::string> texts() {
      return test::infoTexts(test::parseFramedStream(process.output()));
    }
    bool reported(size_t n) {
      return process.readUntil([&](const std::string&) { return texts().size() >= n; }, 10s);
    }
    // Waits until the job's tick queue (its thread "cursor") has run `n`
    // more times: at least n - 1 whole ticks began after the call.
    bool ticked(int n) {
      const std::optional<long> start = sleepsOfThread(process.pid(), "cursor");
      if (!start) return false;
      for (auto waited = 0ms; waited < 5s; waited += 10ms) {
        const std::optional<long> now = sleepsOfThread(process.pid(), "cursor");
        if (now && *now >= *start + n) return true;
        std::this_thread::sleep_for(10ms);
      }
      return false;
    }
    test::ChildProcess process;
  };

  std::optional<RemoteInput> input_;
  std::unique_ptr<CursorSource> probe_;  // what mutter shows, beside the sources under test
  std::optional<test::ChildProcess> terminal_;
};

// mutter's own arrow and a client's i-beam both match the theme's image at
// the bitmap's size, and only there.
TEST_F(GnomeCursorWaylandTest, ShownCursorsEqualTheThemesImagesAtTheirSize) {
  ASSERT_NO_FATAL_FAILURE(startTerminal());
  auto source = makeGnomeCursorSource();
  ASSERT_TRUE(input_->send(kOverDesktop));
  source->currentCursor();  // opens the screen casts
  auto arrow = shownOnce(*source, [](const CursorImage& c) { return c.size == 24; });
  ASSERT_TRUE(arrow);
  ASSERT_TRUE(arrow->bytes);
  EXPECT_TRUE(isOneOf(arrow->bytes, source->standardCursor(StandardCursor::kArrow, 24)));

  ASSERT_TRUE(input_->send(kOverTerminal));
  auto ibeam = shownOnce(*source, [](const CursorImage& c) { return c.size == 32; });
  ASSERT_TRUE(ibeam);
  ASSERT_TRUE(ibeam->bytes);
  EXPECT_TRUE(isOneOf(ibeam->bytes, source->standardCursor(StandardCursor::kIBeam, 32)));
  EXPECT_FALSE(
      isOneOf(ibeam->bytes, source->standardCursor(StandardCursor::kIBeam, kSourceCursorSize)));

  ASSERT_TRUE(input_->send(kOverCursorlessClient));
  auto hidden = shownOnce(*source, [](const CursorImage& c) { return !c.bytes; });
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->size, kSourceCursorSize);
  EXPECT_FALSE(source->windowSystemGone());
}

// The cursor job: the first shape without any motion, then each change of
// name once; a hidden cursor reads as an arrow, as a blank one does on X11.
TEST_F(GnomeCursorWaylandTest, TheCursorJobReportsTheFirstShapeAndEachChange) {
  ASSERT_NO_FATAL_FAILURE(startTerminal());
  ASSERT_TRUE(input_->send(kOverTerminal));
  Job job;
  ASSERT_TRUE(job.reported(1)) << job.process.err();
  EXPECT_EQ(job.texts(), std::vector<std::string>{"CURSOR IBEAM"});

  const char* moves[] = {kOverDesktop, kOverTerminal, kOverCursorlessClient};
  for (size_t i = 0; i < std::size(moves); ++i) {
    ASSERT_TRUE(input_->send(moves[i]));
    ASSERT_TRUE(job.reported(i + 2)) << moves[i];
  }
  // Another move over the same kind of place (the arrow shown again where it
  // was hidden) changes nothing, through two whole ticks of the job that
  // come after mutter shows it.
  ASSERT_TRUE(input_->send("move 210 610"));
  ASSERT_TRUE(shownOnce(*probe_, [](const CursorImage& c) { return c.bytes && c.size == 24; }));
  ASSERT_TRUE(job.ticked(3));
  job.process.closeInput();
  EXPECT_EQ(job.process.finish(5s), 0);
  EXPECT_EQ(job.texts(), (std::vector<std::string>{"CURSOR IBEAM", "CURSOR ARROW", "CURSOR IBEAM",
                                                   "CURSOR ARROW"}));
}

// With another theme as the X cursor default (only in the home the terminal
// and the job are given), the terminal (libwayland-cursor) draws its i-beam
// from that theme while mutter keeps drawing GNOME's arrow: the job names both.
TEST_F(GnomeCursorWaylandTest, TheCursorJobNamesCursorsOfTheDefaultThemeBesideGnomes) {
  ASSERT_TRUE(test::CursorThemeHome::installed(test::kSecondCursorTheme))
      << test::kSecondCursorTheme << ": scripts/install-deps.sh installs it";
  test::CursorThemeHome home(test::kSecondCursorTheme);
  ASSERT_NO_FATAL_FAILURE(startTerminal({home.env()}));

  // The terminal's i-beam is not the one of this machine's themes.
  auto machine = makeGnomeCursorSource();
  ASSERT_TRUE(input_->send(kOverTerminal));
  machine->currentCursor();
  auto ibeam = shownOnce(*machine, [](const CursorImage& c) { return c.size == 32; });
  ASSERT_TRUE(ibeam && ibeam->bytes);
  ASSERT_FALSE(isOneOf(ibeam->bytes, machine->standardCursor(StandardCursor::kIBeam, 32)));

  Job job({home.env()});
  ASSERT_TRUE(job.reported(1)) << job.process.err();
  ASSERT_TRUE(input_->send(kOverDesktop));
  ASSERT_TRUE(job.reported(2)) << ::testing::PrintToString(job.texts());
  ASSERT_TRUE(input_->send(kOverTerminal));
  ASSERT_TRUE(job.reported(3)) << ::testing::PrintToString(job.texts());
  job.process.closeInput();
  EXPECT_EQ(job.process.finish(5s), 0);
  EXPECT_EQ(job.texts(),
            (std::vector<std::string>{"CURSOR IBEAM", "CURSOR ARROW", "CURSOR IBEAM"}));
}

// Two monitors: the pointer's shape is followed on the second as on the
// first. The terminal opens on the monitor the pointer is on, the second.
TEST_F(GnomeCursorWaylandTest, TheCursorJobFollowsThePointerOnEveryMonitor) {
  if (monitorCount() < 2) GTEST_SKIP() << "needs SKY_WAYLAND_MONITOR=1280x720,1280x720";
  RemoteInput second("Meta-1");
  ASSERT_TRUE(second.ready());
  ASSERT_NO_FATAL_FAILURE(startTerminal(second));

  Job job;
  ASSERT_TRUE(job.reported(1)) << job.process.err();
  const std::pair<RemoteInput*, const char*> moves[] = {{&*input_, kOverDesktop},
                                                        {&second, kOverTerminal},
                                                        {&second, kOverDesktop},
                                                        {&second, kOverTerminal},
                                                        {&*input_, kOverDesktop}};
  for (size_t i = 0; i < std::size(moves); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(moves[i].first->send(moves[i].second));
    ASSERT_TRUE(job.reported(i + 2)) << ::testing::PrintToString(job.texts());
  }
  job.process.closeInput();
  EXPECT_EQ(job.process.finish(5s), 0);
  EXPECT_EQ(job.texts(),
            (std::vector<std::string>{"CURSOR IBEAM", "CURSOR ARROW", "CURSOR IBEAM",
                                      "CURSOR ARROW", "CURSOR IBEAM", "CURSOR ARROW"}));
}

}  // namespace
}  // namespace sky
