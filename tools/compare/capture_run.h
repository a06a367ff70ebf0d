#pragma once
// The capturers under comparison behind one face: our helper driven by the
// reference host's session, which answers every frame-ready notice with E at
// once, and a peer (FFmpeg, gst-launch) writing H.264 Annex B on its standard
// output. Each is
// read on a thread of its own as its bytes arrive, and every video frame is
// kept with the moment its last byte was read.
//
//   std::string error;
//   auto run = startPipeCapture("ffmpeg", {"/usr/bin/ffmpeg", "-f", ...}, ffmpegStopPlan(), error);
//   waitFor([&] { return run->frameCount() > 0; });
//   auto cpu = processTreeCpuNs(run->pid());
//   std::string problem = run->stop();   // bounded; empty when it ended in order
//   run->stoppedBy();                    // "quit", "interrupt", ..., "kill"
//   for (const ArrivedFrame& f : run->frames()) ...

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compare/annexb_frame_splitter.h"
#include "compare/stop_plan.h"

namespace sky::compare {

class CaptureRun {
 public:
  virtual ~CaptureRun() = default;

  virtual pid_t pid() const = 0;
  // Frames complete so far. Any thread.
  virtual size_t frameCount() const = 0;
  // It has ended (by itself, or after stop()). Any thread.
  virtual bool ended() const = 0;
  // Ends the capturer by its stop plan (kill as the last resort, within the
  // plan's bound) and reads its output to the end. Empty when it exited with
  // code 0 and its stream was sound; else what went wrong. Once; later calls
  // return the same.
  virtual std::string stop() = 0;
  // The step of the stop plan that ended it (escalationName); after stop().
  virtual std::string stoppedBy() const = 0;
  // Every frame, oldest first; complete after stop().
  virtual std::vector<ArrivedFrame> frames() const = 0;
  // The Annex B bytes of every frame, as received.
  virtual std::vector<uint8_t> stream() const = 0;
  // The end of its error output and its error texts, for a failure message.
  virtual std::string diagnostics() const = 0;
  // Frames the capturer itself reports as repeats of the frame before (FFmpeg
  // repeats frames to keep a constant output rate when capture and encoding
  // fall behind); none when it reports nothing of the kind. After stop().
  virtual std::optional<uint64_t> repeatedFrames() const { return std::nullopt; }
};

// argv: the helper's path, "capture" and its arguments (or a launcher such
// as taskset that executes it in its own place).
std::unique_ptr<CaptureRun> startHelperCapture(const std::vector<std::string>& argv,
                                               std::string& error,
                                               StopPlan plan = helperStopPlan());

// argv: a program that writes Annex B to standard output (FFmpeg with
// "-f h264 -", gst-launch with "fdsink fd=1"); `name` stands for it in
// messages ("ffmpeg ended with exit code 1"). Its kill step reaches its whole
// process group (its own, from the spawn); after that it stops reading pipes
// that a process outside the group may hold open.
std::unique_ptr<CaptureRun> startPipeCapture(std::string name, const std::vector<std::string>& argv,
                                             StopPlan plan, std::string& error);

// The count after the last "dup=" of FFmpeg's progress output; nullopt without one.
std::optional<uint64_t> lastDuplicateCount(const std::string& progress);

}  // namespace sky::compare
