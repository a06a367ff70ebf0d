#pragma once
// An Encoder over the fake H.264 session, writing to a drained pipe, with a
// recording exit and a clock the test sets. The test's thread plays the
// capture queue for as long as the rig lives.

#include <memory>

#include "channel/framed_output.h"
#include "encode/encoder.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_h264_session.h"
#include "fakes/manual_task_queue.h"
#include "fakes/recording_exit.h"
#include "support/drained_pipe.h"
#include "support/framed_reader.h"

namespace sky::test {

struct EncoderRig {
  DrainedPipe pipe;
  RecordingExit outputExit;  // the host going away; no test expects it
  FramedOutput output{pipe.writeFd(), outputExit.fn()};
  RecordingExit exit;
  FakeClock clock;
  FakeH264SessionFactory sessions;
  ManualTaskQueue queue{clock};
  ManualTaskQueue::Scope onQueue{queue};

  std::unique_ptr<Encoder> make(int32_t fps = 30, int64_t bitrate = 2'000'000, int32_t width = 1280,
                                int32_t height = 720) {
    return std::make_unique<Encoder>(EncoderDeps{sessions, output, exit.fn(), clock}, queue, width,
                                     height, fps, bitrate);
  }
  // Ends the output and parses everything it carried.
  FramedStream received() { return parseFramedStream(pipe.finish()); }
};

inline PixelBufferRef makeFrame() {
  return std::make_shared<PixelBuffer>(PixelBuffer{.width = 1280, .height = 720});
}

}  // namespace sky::test
