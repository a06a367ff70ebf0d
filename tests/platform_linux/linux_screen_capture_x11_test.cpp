// Runs under the private display and audio server of the test session.
#include "platform/linux/linux_screen_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "runtime/serial_queue.h"
#include "session_support/x_session.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

// One object takes both kinds of buffer: type 0 counts as screen and any other type as audio. The
// counters are atomic because the test polls them while buffers may still be arriving through two
// queues.
class CountingOutput final : public StreamOutput {
 public:
  void onSampleBuffer(int type, const SampleBuffer&) override { ++(type == 0 ? screen : audio); }
  std::atomic<int> screen{0};
  std::atomic<int> audio{0};
};

class IgnoringDelegate final : public StreamDelegate {
 public:
  void onStreamStopped(const Error&) override {}
};

// Returns a value, so it cannot use a fatal assertion: without a display it records a failure and
// hands back a default one. The content is read right after the call, which relies on the callback
// having run by then.
ShareableDisplay firstDisplay(ScreenCaptureSystem& system) {
  std::optional<ShareableContent> content;
  system.getShareableContent(false, true,
                             [&](std::optional<ShareableContent> c, std::optional<Error>) {
                               content = std::move(c);
                             });
  EXPECT_TRUE(content && !content->displays.empty());
  return content && !content->displays.empty() ? content->displays[0] : ShareableDisplay{};
}

StreamConfiguration withAudio() {
  return StreamConfiguration{.width = 640,
                             .height = 360,
                             .minimumFrameInterval = {1, 30},
                             .pixelFormat = kPixelFormat420f,
                             .showsCursor = false,
                             .queueDepth = 5,
                             .capturesAudio = true,
                             .sampleRate = 48000,
                             .channelCount = 2};
}

// Each test declares this before its stream, so the stream is destroyed first, while the queues,
// output and delegate it was given still exist.
struct Outputs {
  SerialQueue screenQueue{"test.capture"};
  SerialQueue audioQueue{"test.audio"};
  CountingOutput output;
  IgnoringDelegate delegate;
};

// Adds both outputs before starting and returns the error of the start, or nullopt. The callback
// writes to a local variable by reference, so it has to run before startCapture returns.
std::optional<Error> start(ScreenStream& stream, Outputs& o) {
  EXPECT_EQ(stream.addStreamOutput(o.output, StreamOutputType::kScreen, o.screenQueue), std::nullopt);
  EXPECT_EQ(stream.addStreamOutput(o.output, StreamOutputType::kAudio, o.audioQueue), std::nullopt);
  std::optional<Error> error;
  stream.startCapture([&](std::optional<Error> e) { error = std::move(e); });
  return error;
}

TEST(LinuxScreenCaptureTest, AStreamWithAudioDeliversScreenAndSound) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-session.sh";
  auto system = makeLinuxScreenCapture();
  EXPECT_TRUE(system->supportsAudioCapture());
  Outputs o;
  auto stream = system->makeStream(ContentFilter{firstDisplay(*system)}, withAudio(), o.delegate);
  ASSERT_EQ(start(*stream, o), std::nullopt);
  test::ChildProcess tone(
      {"/usr/bin/sox", "-q", "-n", "-t", "pulseaudio", "cap_sink", "synth", "1", "sine", "440"},
      test::ChildOptions::silent());
  // The tone lasts one second and the wait up to five, which leaves time for the player to start.
  EXPECT_TRUE(test::waitUntil([&] { return o.output.screen >= 1 && o.output.audio >= 10; }, 5s));
  stream->stopCapture([](std::optional<Error>) {});
}

TEST(LinuxScreenCaptureTest, AnUnreachableAudioServerFailsTheStartAndLeavesNothingRunning) {
  auto system = makeLinuxScreenCapture();
  const ShareableDisplay display = firstDisplay(*system);
  // A copy, because the pointer from getenv may no longer hold the old value once setenv has
  // replaced it.
  const std::string saved = std::getenv("PULSE_SERVER");
  setenv("PULSE_SERVER", "unix:/nonexistent/skylantern-native", 1);
  Outputs o;
  auto stream = system->makeStream(ContentFilter{display}, withAudio(), o.delegate);
  const auto error = start(*stream, o);
  // Restored before the first assertion: a fatal one leaves the test at once, and later tests in
  // this process would then inherit the unreachable server.
  setenv("PULSE_SERVER", saved.c_str(), 1);
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->localizedDescription.starts_with("audio server unreachable: "));
  // A count of zero straight after the failed start would prove little; the pause gives a frame
  // from a capture left running time to arrive.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(o.output.screen, 0) << "the screen never started";
}

TEST(LinuxScreenCaptureTest, NoDisplayIsAnErrorOfTheContent) {
  auto system = makeLinuxScreenCapture();
  const std::string saved = std::getenv("DISPLAY");
  setenv("DISPLAY", ":9876", 1);
  std::optional<Error> error;
  bool called = false;
  system->getShareableContent(false, true,
                              [&](std::optional<ShareableContent> c, std::optional<Error> e) {
                                // Becomes true only if the callback ran and brought no content, so
                                // a callback that never came fails the test just as unexpected
                                // content does.
                                called = !c;
                                error = std::move(e);
                              });
  // Put back before the assertions, so that a failure here does not take the display away from
  // later tests.
  setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_TRUE(called);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->localizedDescription, "cannot open the X display");
}

}  // namespace
}  // namespace sky
