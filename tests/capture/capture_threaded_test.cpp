// The session on real threads: serial queues, the background pool, the input
// thread, a frame source and a compression output thread. Run under
// ThreadSanitizer too; every wait is bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "capture/async_executor.h"
#include "capture/capturer.h"
#include "channel/control_input_loop.h"
#include "fakes/fake_h264_session.h"
#include "fakes/fake_screen_capture.h"
#include "fakes/recording_exit.h"
#include "runtime/background_executor.h"
#include "runtime/serial_queue.h"
#include "support/drained_pipe.h"
#include "support/framed_reader.h"

namespace sky::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 10s;
const std::string kNoticeBytes("SKF1\x02\x00\x00\x00\x00", 9);

struct ThreadedRig {
  DrainedPipe pipe;
  RecordingExit writeFailures;
  FramedOutput output{pipe.writeFd(), writeFailures.fn()};
  RecordingExit exit;
  FakeScreenCapture screens;
  FakeH264SessionFactory sessions;
  MonotonicClock clock;
  std::unique_ptr<SerialQueue> queue = std::make_unique<SerialQueue>("test.capture");
  std::unique_ptr<SerialQueue> audioQueue = std::make_unique<SerialQueue>("test.audio");
  std::unique_ptr<BackgroundExecutor> pool = std::make_unique<BackgroundExecutor>(2);
  BackgroundAsyncExecutor tasks{*pool};
  std::unique_ptr<Capturer> capturer;

  ThreadedRig() {
    capturer = std::make_unique<Capturer>(CapturerDeps{.system = screens,
                                                       .encoder = EncoderDeps{.sessions = sessions,
                                                                              .output = output,
                                                                              .exit = exit.fn(),
                                                                              .hostClock = clock},
                                                       .queue = *queue,
                                                       .audioQueue = *audioQueue,
                                                       .clock = clock,
                                                       .tasks = tasks,
                                                       .output = output,
                                                       .exit = exit.fn()},
                                          1, 640, 360, 30, 1'000'000, false);
  }
  ~ThreadedRig() { shutDown(); }

  // Runs `action` on `on` and waits until it has run.
  static void runAndWait(TaskQueue& on, std::function<void()> action) {
    std::promise<void> ran;
    on.post([&] {
      action();
      ran.set_value();
    });
    ASSERT_EQ(ran.get_future().wait_for(kBound), std::future_status::ready);
  }

  // Stops every thread that could still reach the Capturer, then lets it go.
  // The start must be over (READY or an exit seen) before this is called.
  void shutDown() {
    if (!capturer) return;
    runAndWait(*queue, [&] { capturer->stop(); });  // no idle tick after this
    runAndWait(*audioQueue, [] {});
    pool.reset();  // joins the start and stop tasks; drops the bounded exit
    capturer.reset();
    audioQueue.reset();
    queue.reset();
  }
};

TEST(CaptureThreadedTest, TheStartTaskHandsTheStreamToAStopOnTheQueue) {
  ThreadedRig rig;
  rig.capturer->start();
  // READY is sent after the stream was handed to the queue, so a stop posted
  // now finds it there.
  ASSERT_TRUE(rig.pipe.waitForBytes("READY 640x360", kBound));
  rig.queue->post([&] { rig.capturer->stop(); });
  ASSERT_EQ(rig.exit.waitForFirst(kBound), 0);
  EXPECT_EQ(rig.screens.lastStream()->stopCalls(), 1);
}

TEST(CaptureThreadedTest, AStopRacingTheStartEndsWith0EitherWay) {
  ThreadedRig rig;
  rig.capturer->start();
  rig.queue->post([&] { rig.capturer->stop(); });
  ASSERT_EQ(rig.exit.waitForFirst(kBound), 0);
  // The start itself always succeeds here; wait for its end before shutting down.
  ASSERT_TRUE(rig.pipe.waitForBytes("READY", kBound));
  EXPECT_LE(rig.screens.lastStream()->stopCalls(), 1);
}

TEST(CaptureThreadedTest, AStreamThatFailsToStartIsKeptByTheQueueUntilTheEnd) {
  ThreadedRig rig;
  rig.screens.failStartWith({.domain = "Fake", .code = 5, .localizedDescription = "refused"});
  rig.capturer->start();
  ASSERT_EQ(rig.exit.waitForFirst(kBound), 2);
  ASSERT_TRUE(rig.pipe.waitForBytes("ERR capture refused", kBound));
  auto stream = rig.screens.lastStream();
  rig.shutDown();
  EXPECT_TRUE(stream->released());
  EXPECT_FALSE(stream->releasedInsideCompletion());
}

TEST(CaptureThreadedTest, HostCommandsFramesAndCompressedOutputMeetOnTheirThreads) {
  constexpr int kEncodes = 30;
  ThreadedRig rig;
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  std::thread inputThread(
      [&] { runControlInputLoop(input[0], *rig.queue, *rig.capturer, rig.exit.fn()); });
  rig.capturer->start();
  ASSERT_TRUE(rig.pipe.waitForBytes("READY", kBound));
  auto stream = rig.screens.lastStream();
  auto session = rig.sessions.lastSession();

  // Once a frame is held, every E encodes, whatever else arrives meanwhile.
  ASSERT_TRUE(stream->deliver(
      StreamOutputType::kScreen,
      SampleBuffer{
          .attachments = SampleAttachments{.dictionaries = {{{kFrameInfoStatusKey, int64_t{0}}}}},
          .imageBuffer = std::make_shared<PixelBuffer>()}));
  ASSERT_TRUE(rig.pipe.waitForBytes(kNoticeBytes, kBound));

  std::thread frames([&] {
    for (int i = 0; i < 200; ++i) {
      stream->deliver(
          StreamOutputType::kScreen,
          SampleBuffer{.attachments =
                           SampleAttachments{.dictionaries = {{{kFrameInfoStatusKey, int64_t{0}}}}},
                       .imageBuffer = std::make_shared<PixelBuffer>()});
    }
  });
  const uint8_t units[] = {0, 0, 0, 1, 0x65, 0xAA, 0xBB};
  std::thread compressedOutput([&] {
    for (int i = 0; i < kEncodes; ++i) {
      ASSERT_TRUE(session->waitForFrames(i + 1, kBound));
      ASSERT_TRUE(session->emitFrame({.key = i == 0, .annexB = units}));
    }
  });

  std::string lines;
  for (int i = 0; i < kEncodes; ++i) {
    lines += i == 10 ? "K\nE\n" : "E\n";
    if (i == 20) lines += "B 1000\nnonsense\n";
  }
  ASSERT_EQ(write(input[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  close(input[1]);
  inputThread.join();
  frames.join();
  compressedOutput.join();
  EXPECT_EQ(rig.exit.first(), 0);  // the end of input

  rig.shutDown();
  auto received = parseFramedStream(rig.pipe.finish());
  ASSERT_TRUE(received.error.empty()) << received.error;
  int videos = 0;
  for (const auto& m : received.messages) videos += m.type == 1 ? 1 : 0;
  EXPECT_EQ(videos, kEncodes);
  auto submitted = session->frames();
  ASSERT_EQ(submitted.size(), static_cast<size_t>(kEncodes));
  for (int i = 0; i < kEncodes; ++i) {
    EXPECT_EQ(submitted[i].forceKey, i == 0 || i == 10) << "frame " << i;
  }
  EXPECT_EQ(session->bitrateChanges(),
            (std::vector<FakeH264Session::Bitrate>{{.bitrate = 300000, .byteCap = 56250}}));
  close(input[0]);
}

}  // namespace
}  // namespace sky::test
