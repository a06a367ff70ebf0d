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

#include "capture/capturer.h"
#include "channel/control_input_loop.h"
#include "fakes/fake_audio_source.h"
#include "fakes/fake_h264_session.h"
#include "fakes/fake_screen_source.h"
#include "fakes/recording_exit.h"
#include "runtime/background_executor.h"
#include "runtime/serial_queue.h"
#include "support/drained_pipe.h"
#include "support/framed_reader.h"

namespace sky::test {
namespace {

using namespace std::chrono_literals;

// Limits each single wait, so a lost wake-up fails a test instead of hanging it. It must stay well
// above the one second of the bounded exit, which one test waits out in full.
constexpr auto kBound = 10s;
// The length is given because the text holds zero bytes: built from the pointer alone, the string
// would end after the 02, at 5 bytes instead of 9.
const std::string kNoticeBytes("SKF1\x02\x00\x00\x00\x00", 9);

// The queues and the pool sit behind pointers so that shutDown can end them in its own order,
// while the pipe, the fakes and the exit recorders are still alive.
struct ThreadedRig {
  DrainedPipe pipe;
  // Kept apart from `exit`, so a failed write to the pipe is not mistaken for an exit code of the
  // session.
  RecordingExit writeFailures;
  FramedOutput output{pipe.writeFd(), writeFailures.fn()};
  RecordingExit exit;
  FakeScreenSource screens;
  FakeAudioSource audio;
  FakeH264SessionFactory sessions;
  MonotonicClock clock;
  std::unique_ptr<SerialQueue> queue = std::make_unique<SerialQueue>("test.capture");
  std::unique_ptr<SerialQueue> audioQueue = std::make_unique<SerialQueue>("test.audio");
  std::unique_ptr<BackgroundExecutor> pool = std::make_unique<BackgroundExecutor>(2);
  std::unique_ptr<Capturer> capturer;

  explicit ThreadedRig(bool withAudio = false) {
    capturer = std::make_unique<Capturer>(CapturerDeps{.screens = screens,
                                                       .audio = &audio,
                                                       .encoder = EncoderDeps{.sessions = sessions,
                                                                              .output = output,
                                                                              .exit = exit.fn(),
                                                                              .hostClock = clock},
                                                       .queue = *queue,
                                                       .audioQueue = *audioQueue,
                                                       .clock = clock,
                                                       .tasks = *pool,
                                                       .output = output,
                                                       .exit = exit.fn()},
                                          CaptureSettings{.displayID = 1,
                                                          .width = 640,
                                                          .height = 360,
                                                          .fps = 30,
                                                          .bitrate = 1'000'000,
                                                          .enableAudio = withAudio});
  }
  // Covers a test that an ASSERT leaves early; after an explicit shutDown it does nothing.
  ~ThreadedRig() { shutDown(); }

  // Runs `action` on `on` and waits until it has run.
  static void runAndWait(TaskQueue& on, std::function<void()> action) {
    // Must not be called from a task on `on` itself: the queue is serial, so the action could not
    // start while that task waits for it.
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
    // A null capturer marks a rig already shut down, whose queues are gone too.
    if (!capturer) return;
    // This stop may be the second of a test and brings an exit 0 of its own, so the tests look at
    // the first exit code and not at the whole list.
    runAndWait(*queue, [&] { capturer->stop(); });  // no idle tick after this
    // The queue is serial, so once this empty task has run, the buffers posted before it are done
    // with.
    runAndWait(*audioQueue, [] {});
    pool.reset();  // joins the start and stop tasks; drops the bounded exit
    // Goes before the queues, which it was given by reference.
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
  // Needs no wait of its own: the stop task releases the stream before it exits.
  EXPECT_TRUE(rig.screens.lastStream()->released());
}

// If the stop runs first, it finds no stream and exits without one; if the hand-over runs first,
// the stop task releases it.
TEST(CaptureThreadedTest, AStopRacingTheStartEndsWith0EitherWay) {
  ThreadedRig rig;
  rig.capturer->start();
  rig.queue->post([&] { rig.capturer->stop(); });
  ASSERT_EQ(rig.exit.waitForFirst(kBound), 0);
  // The start itself always succeeds here; wait for its end before shutting down.
  ASSERT_TRUE(rig.pipe.waitForBytes("READY", kBound));
  // Taken now because the capturer is gone by the time of the check. The release is certain only
  // after shutDown, as a stream that missed the stop goes with the session.
  auto stream = rig.screens.lastStream();
  rig.shutDown();
  EXPECT_TRUE(stream->released());
}

TEST(CaptureThreadedTest, AStreamThatHangsInItsTeardownIsCutOffByTheBoundedExit) {
  ThreadedRig rig;
  std::promise<void> unhang;
  std::shared_future<void> unhung = unhang.get_future().share();
  std::atomic<bool> hanging{false};
  // Runs on the pool thread that carries out the stop task and blocks it there, hence the atomic
  // flag.
  rig.screens.whenReleased([&] {
    hanging = true;
    unhung.wait();
  });
  rig.capturer->start();
  ASSERT_TRUE(rig.pipe.waitForBytes("READY 640x360", kBound));
  auto stream = rig.screens.lastStream();
  rig.queue->post([&] { rig.capturer->stop(); });

  // The stop task is stuck ahead of its own exit, so this 0 comes from the bounded exit, about one
  // second after the stop.
  ASSERT_EQ(rig.exit.waitForFirst(kBound), 0);
  EXPECT_TRUE(hanging) << "the stop task reached the teardown";
  EXPECT_FALSE(stream->released()) << "the exit did not wait for it";
  // Must come before shutDown, which joins the stuck task and would otherwise never return.
  unhang.set_value();
  rig.shutDown();
  EXPECT_TRUE(stream->released());
}

TEST(CaptureThreadedTest, AScreenThatFailsToOpenLeavesTheAudioReleasedBeforeTheReport) {
  ThreadedRig rig(/*withAudio=*/true);
  rig.screens.failOpenWith(Error(X11Errc::kDisplayDisconnected));
  rig.capturer->start();
  // A start that fails exits with 2, where a running stream that ends on its own gives 3.
  ASSERT_EQ(rig.exit.waitForFirst(kBound), 2);
  ASSERT_TRUE(rig.pipe.waitForBytes("ERR capture display disconnected", kBound));
  auto audio = rig.audio.lastStream();
  ASSERT_TRUE(audio);
  EXPECT_TRUE(audio->released());
  EXPECT_TRUE(rig.screens.streams().empty());
}

TEST(CaptureThreadedTest, AudioAndItsEndRunOnTheAudioQueueBesideTheFrames) {
  constexpr int kBuffers = 50;
  ThreadedRig rig(/*withAudio=*/true);
  rig.capturer->start();
  ASSERT_TRUE(rig.pipe.waitForBytes("READY", kBound));
  auto stream = rig.screens.lastStream();
  auto audio = rig.audio.lastStream();

  // Interleaved stereo: with a stride of 2, one channel reads indices 0, 2 ... 958 and the other
  // 1, 3 ... 959. `storage` shares ownership, so the samples live as long as a buffer refers to
  // them.
  auto samples = std::make_shared<std::vector<float>>(2 * 480, 0.25f);
  const AudioBuffer buffer{
      .sampleRate = 48000,
      .channelCount = 2,
      .pcm = {.channels = {samples->data(), samples->data() + 1}, .stride = 2, .frameLength = 480},
      .storage = samples};
  std::thread frames([&] {
    for (int i = 0; i < 100; ++i) stream->deliver(std::make_shared<PixelBuffer>());
  });
  std::thread sound([&] {
    for (int i = 0; i < kBuffers; ++i) audio->deliver(buffer);
    // Fired from the thread that delivered the buffers, so the end is queued behind all 50 of
    // them.
    audio->fireStopped(Error(AudioErrc::kConnectionLost));
  });
  frames.join();
  sound.join();
  // The joins only show that everything was posted; this waits until the audio queue has reached
  // the end.
  ASSERT_EQ(rig.exit.waitForFirst(kBound), 3);

  rig.shutDown();
  auto received = parseFramedStream(rig.pipe.finish());
  ASSERT_TRUE(received.error.empty()) << received.error;
  int buffers = 0;
  for (const auto& m : received.messages) {
    buffers += m.type == 4 ? 1 : 0;
    if (m.type == 4) {
      // 8 bytes, then 4 for each of the 480 stereo frames: 1928 in all.
      EXPECT_EQ(m.payload.size(), 8u + 4 * 480);
    }
  }
  EXPECT_EQ(buffers, kBuffers);
  EXPECT_EQ(infoTexts(received), (std::vector<std::string>{
                                     "READY 640x360", "ERR stopped audio server connection lost"}));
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
  stream->deliver(std::make_shared<PixelBuffer>());
  // Shows that the frame has arrived and is held. An E with nothing held encodes nothing, and the
  // first burst would wait in vain.
  ASSERT_TRUE(rig.pipe.waitForBytes(kNoticeBytes, kBound));

  std::thread frames([&] {
    for (int i = 0; i < 200; ++i) stream->deliver(std::make_shared<PixelBuffer>());
  });
  // The same bytes serve every frame, since the videos are only counted.
  const uint8_t units[] = {0, 0, 0, 1, 0x65, 0xAA, 0xBB};
  std::thread compressedOutput([&] {
    for (int i = 0; i < kEncodes; ++i) {
      // Output i waits for submission i + 1, so no compressed frame precedes its input. A failed
      // ASSERT here leaves only this thread's function; the video count then fails as well.
      ASSERT_TRUE(session->waitForFrames(i + 1, kBound));
      ASSERT_TRUE(session->emitFrame({.key = i == 0, .annexB = units}));
    }
  });

  // In bursts of a few lines, each written once the one before is encoded,
  // as a host's answers come: a burst of more than eight lines read at once
  // would merge.
  constexpr int kPerBurst = 5;
  for (int first = 0; first < kEncodes; first += kPerBurst) {
    std::string lines;
    for (int i = first; i < first + kPerBurst; ++i) {
      // The K goes just ahead of the eleventh E, so frame 10 is the one forced. The longest burst,
      // from 20, has 7 lines: five E, the B and the unknown line, after which the remaining E must
      // still encode.
      lines += i == 10 ? "K\nE\n" : "E\n";
      if (i == 20) lines += "B 1000\nnonsense\n";
    }
    ASSERT_EQ(write(input[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    ASSERT_TRUE(session->waitForFrames(static_cast<size_t>(first + kPerBurst), kBound));
  }
  // Closing the write end is the end of input that lets the loop return; the join below depends on
  // it.
  close(input[1]);
  inputThread.join();
  frames.join();
  compressedOutput.join();
  EXPECT_EQ(rig.exit.first(), 0);  // the end of input

  rig.shutDown();
  // Read only after shutDown, when no thread is left to write, so the stream ends on a whole
  // message.
  auto received = parseFramedStream(rig.pipe.finish());
  ASSERT_TRUE(received.error.empty()) << received.error;
  int videos = 0;
  for (const auto& m : received.messages) videos += m.type == 1 ? 1 : 0;
  EXPECT_EQ(videos, kEncodes);
  auto submitted = session->frames();
  ASSERT_EQ(submitted.size(), static_cast<size_t>(kEncodes));
  for (int i = 0; i < kEncodes; ++i) {
    // Frame 0 is a key frame without any K, because a session starts with one pending.
    EXPECT_EQ(submitted[i].forceKey, i == 0 || i == 10) << "frame " << i;
  }
  // The 1000 asked for is raised to the floor of 300000. That many bits are 37500 bytes, and the
  // cap is one and a half times that, 56250.
  EXPECT_EQ(session->bitrateChanges(),
            (std::vector<FakeH264Session::Bitrate>{{.bitrate = 300000, .byteCap = 56250}}));
  // Stays open until the writes are over: writing to a pipe with no reader raises SIGPIPE.
  close(input[0]);
}

}  // namespace
}  // namespace sky::test
