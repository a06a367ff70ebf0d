#pragma once
// The two capturers under comparison behind one face: our helper driven by
// the reference host's session, which answers every frame-ready notice with E
// at once, and FFmpeg writing H.264 Annex B on its standard output. Each is
// read on a thread of its own as its bytes arrive, and every video frame is
// kept with the moment its last byte was read.
//
//   std::string error;
//   auto run = startFfmpegCapture({"/usr/bin/ffmpeg", "-f", "x11grab", ...}, error);
//   waitFor([&] { return run->frameCount() > 0; });
//   auto cpu = processTreeCpuNs(run->pid());
//   std::string problem = run->stop();   // bounded; empty when it ended in order
//   for (const ArrivedFrame& f : run->frames()) ...

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compare/annexb_frame_splitter.h"

namespace sky::compare {

class CaptureRun {
 public:
  virtual ~CaptureRun() = default;

  virtual pid_t pid() const = 0;
  // Frames complete so far. Any thread.
  virtual size_t frameCount() const = 0;
  // It has ended (by itself, or after stop()). Any thread.
  virtual bool ended() const = 0;
  // Ends the capturer in order (kill as the last resort, within about ten
  // seconds) and reads its output to the end. Empty when it exited with code
  // 0 and its stream was sound; else what went wrong. Once; later calls
  // return the same.
  virtual std::string stop() = 0;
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

// argv: the helper's path, "capture" and its arguments.
std::unique_ptr<CaptureRun> startHelperCapture(const std::vector<std::string>& argv,
                                               std::string& error);
// How long stop() waits for FFmpeg after each step: "q" on its input, then
// SIGINT, then SIGKILL to its process group (after which it stops reading
// pipes that a process outside the group may hold open).
struct FfmpegStopPatience {
  std::chrono::milliseconds afterQuit{5000};
  std::chrono::milliseconds afterInterrupt{3000};
  std::chrono::milliseconds afterKill{3000};
};

// argv: FFmpeg with options that write Annex B to standard output ("-f h264 -").
std::unique_ptr<CaptureRun> startFfmpegCapture(const std::vector<std::string>& argv,
                                               std::string& error,
                                               FfmpegStopPatience patience = {});

// The count after the last "dup=" of FFmpeg's progress output; nullopt without one.
std::optional<uint64_t> lastDuplicateCount(const std::string& progress);

}  // namespace sky::compare
