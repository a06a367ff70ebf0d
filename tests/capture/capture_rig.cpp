/*
 * Builds a Capturer over fakes and lets a test drive it by hand. A test sets up the fakes, calls
 * make() and then startRunning(), and from there moves time with at() and sends frames or actions
 * through the capture queue. What the Capturer writes lands in a memory file that is parsed from
 * its start on every read, and takeMessages() remembers how many messages it has already returned.
 * The audio queue is never run here: a test that delivers audio must run it itself.
 */
#include "capture/capture_rig.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

namespace sky::test {

MemoryOutput::MemoryOutput() : fd_(memfd_create("output", 0)) {
  // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a constructor.
  EXPECT_GE(fd_, 0);
  output_ = std::make_unique<FramedOutput>(fd_, writeFailures_.fn());
}

MemoryOutput::~MemoryOutput() {
  EXPECT_TRUE(writeFailures_.codes().empty()) << "a write to the output failed";
  close(fd_);
}

std::vector<FramedMessage> MemoryOutput::all() const {
  std::string bytes;
  char chunk[65536];
  off_t at = 0;
  ssize_t n;
  // pread takes its own offset and leaves the file's position alone, so reading in the middle of a
  // test does not move the place where the next write goes.
  while ((n = pread(fd_, chunk, sizeof chunk, at)) > 0) {
    bytes.append(chunk, static_cast<size_t>(n));
    at += n;
  }
  FramedStream stream = parseFramedStream(bytes);
  EXPECT_TRUE(stream.error.empty()) << stream.error;
  return stream.messages;
}

CaptureRig::~CaptureRig() {
  // The Capturer goes first: nothing of the rig runs its tasks afterwards.
  capturer.reset();
}

Capturer& CaptureRig::make(const CaptureOptions& options) {
  // Sources replaced on the rig must be set before this call. mayRecordScreen is different: the
  // callback reads it at the moment of asking, so it may still change later.
  capturer =
      std::make_unique<Capturer>(CapturerDeps{.screens = *screenSource,
                                              .audio = audioSource,
                                              .encoder = EncoderDeps{.sessions = *sessionFactory,
                                                                     .output = out.output(),
                                                                     .exit = exit.fn(),
                                                                     .hostClock = clock},
                                              .queue = queue,
                                              .audioQueue = audioQueue,
                                              .clock = clock,
                                              .tasks = tasks,
                                              .output = out.output(),
                                              .exit = exit.fn(),
                                              .mayRecordScreen =
                                                  [this] {
                                                    ++permissionAsks;
                                                    return mayRecordScreen;
                                                  }},
                                 CaptureSettings{.displayID = options.displayID,
                                                 .width = options.width,
                                                 .height = options.height,
                                                 .fps = options.fps,
                                                 .bitrate = options.bitrate,
                                                 .enableAudio = options.enableAudio});
  return *capturer;
}

void CaptureRig::startRunning() {
  // The executor goes first because the start task posts to the queue. Each is drained once, so
  // anything the queue then gives the executor stays pending.
  capturer->start();
  tasks.runUntilIdle();
  queue.runUntilIdle();
}

void CaptureRig::onQueue(const std::function<void()>& action) {
  queue.post(action);
  queue.runUntilIdle();
}

void CaptureRig::at(std::chrono::nanoseconds offset, const std::function<void()>& action) {
  const uint64_t target = timeAt(offset);
  // Offsets count from kStartNs, not from the last step: at(250ms) and then at(255ms) advances 5
  // ms. An earlier target would wrap the unsigned subtraction below, so the step stops here,
  // without running its action.
  ASSERT_GE(target, clock.nowNs()) << "steps must go forward in time";
  queue.advanceBy(std::chrono::nanoseconds(target - clock.nowNs()));
  if (action) action();
}

PixelBufferRef CaptureRig::deliverFrame(ChangedArea changed) {
  auto pixels = std::make_shared<PixelBuffer>(PixelBuffer{.width = 1280, .height = 720});
  auto stream = screens.lastStream();
  EXPECT_TRUE(stream) << "no stream was opened";
  // EXPECT lets the function go on, so a missing stream has to be caught before it is used.
  if (!stream) return pixels;
  // The frame is stamped with the present time and is 1280x720 whatever size make() was given.
  stream->deliver(pixels, clock.nowNs(), std::move(changed));
  queue.runUntilIdle();
  return pixels;
}

std::vector<FramedMessage> CaptureRig::takeMessages() {
  std::vector<FramedMessage> all = out.all();
  std::vector<FramedMessage> fresh(all.begin() + static_cast<std::ptrdiff_t>(taken_), all.end());
  taken_ = all.size();
  return fresh;
}

PacingSnapshot CaptureRig::pacing() {
  PacingSnapshot snapshot;
  // Goes through the queue, so tasks already waiting there run first and show in the snapshot.
  onQueue([&] { snapshot = capturer->pacing(); });
  return snapshot;
}

std::vector<std::string> infoTextsOf(const std::vector<FramedMessage>& messages) {
  std::vector<std::string> texts;
  for (const auto& m : messages) {
    if (m.type == 3) texts.push_back(m.payload);
  }
  return texts;
}

size_t countOfType(const std::vector<FramedMessage>& messages, uint8_t type) {
  size_t n = 0;
  for (const auto& m : messages) n += m.type == type ? 1 : 0;
  return n;
}

}  // namespace sky::test
