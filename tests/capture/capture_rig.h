#pragma once
// A Capturer over the fake platform, run by hand: manual capture and audio
// queues and a manual executor on one fake clock, output into a memory file.
//
//   CaptureRig rig;
//   rig.make();                               // 1280x720, 30 fps, display 1
//   rig.startRunning();                       // start task run, streams stored
//   rig.at(250ms, [&] { rig.deliverFrame(); });
//   rig.onQueue([&] { rig.capturer->encodeNow(); });
//   rig.takeMessages();                       // what was written since the last take

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/capturer.h"
#include "channel/framed_output.h"
#include "fakes/fake_audio_source.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_h264_session.h"
#include "fakes/fake_screen_source.h"
#include "fakes/manual_executor.h"
#include "fakes/manual_task_queue.h"
#include "fakes/recording_exit.h"
#include "support/framed_reader.h"

namespace sky::test {

// Far from 0, so that nothing can pass for a time by being 0.
inline constexpr uint64_t kStartNs = 5'000'000'000;

// The settings of a run, with the rig's defaults.
struct CaptureOptions {
  uint32_t displayID = 1;
  int32_t width = 1280;
  int32_t height = 720;
  int32_t fps = 30;
  int64_t bitrate = 2'000'000;
  bool enableAudio = false;
};

// Output written to an in-memory file, read back whole.
class MemoryOutput {
 public:
  MemoryOutput();
  ~MemoryOutput();
  MemoryOutput(const MemoryOutput&) = delete;
  MemoryOutput& operator=(const MemoryOutput&) = delete;

  FramedOutput& output() { return *output_; }
  // Every message so far; fails the test when the stream does not parse.
  std::vector<FramedMessage> all() const;

 private:
  int fd_;
  RecordingExit writeFailures_;  // the host going away; no test expects it
  std::unique_ptr<FramedOutput> output_;
};

struct CaptureRig {
  FakeClock clock{kStartNs};
  ManualTaskQueue queue{clock};
  ManualTaskQueue audioQueue{clock};
  ManualExecutor tasks{clock};
  FakeScreenSource screens;
  FakeAudioSource audio;
  FakeH264SessionFactory sessions;
  MemoryOutput out;
  RecordingExit exit;
  // What make() builds over; the fakes above unless a test puts others here.
  ScreenSource* screenSource = &screens;
  AudioSource* audioSource = &audio;  // null: a platform without system audio
  H264SessionFactory* sessionFactory = &sessions;
  bool mayRecordScreen = true;
  int permissionAsks = 0;
  std::unique_ptr<Capturer> capturer;

  ~CaptureRig();

  Capturer& make(const CaptureOptions& options = {});
  // start(), then the start task and what it posted onto the queue.
  void startRunning();

  // Runs `action` as a task of the capture queue, with what it posts.
  void onQueue(const std::function<void()>& action);
  // Moves time to `offset` after the start (firing due ticks), then runs `action`.
  void at(std::chrono::nanoseconds offset, const std::function<void()>& action = {});
  uint64_t timeAt(std::chrono::nanoseconds offset) const {
    return kStartNs + static_cast<uint64_t>(offset.count());
  }

  // A frame, delivered by the last stream and taken in on the queue. Returns
  // the frame's pixels.
  PixelBufferRef deliverFrame(ChangedArea changed = ChangedArea::whole());

  std::vector<FramedMessage> takeMessages();
  PacingSnapshot pacing();
  std::shared_ptr<FakeH264Session> session() const { return sessions.lastSession(); }

 private:
  size_t taken_ = 0;
};

std::vector<std::string> infoTextsOf(const std::vector<FramedMessage>& messages);
size_t countOfType(const std::vector<FramedMessage>& messages, uint8_t type);

}  // namespace sky::test
