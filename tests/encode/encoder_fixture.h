#pragma once
// An Encoder over the fake compression session, writing to a drained pipe,
// with a recording exit and a clock the test sets.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "channel/framed_output.h"
#include "encode/drained_pipe.h"
#include "encode/encoder.h"
#include "fakes/fake_compression_session.h"
#include "support/framed_reader.h"

namespace sky::test {

class SetClock final : public Clock {
 public:
  uint64_t nowNs() const override { return now.load(); }
  std::atomic<uint64_t> now{0};
};

class ExitRecorder {
 public:
  ExitFn fn() {
    return [this](int code) {
      std::lock_guard guard(lock_);
      codes_.push_back(code);
    };
  }
  std::vector<int> codes() const {
    std::lock_guard guard(lock_);
    return codes_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<int> codes_;
};

struct EncoderRig {
  DrainedPipe pipe;
  ExitRecorder outputExit;  // the host going away; no test expects it
  FramedOutput output{pipe.writeFd(), outputExit.fn()};
  ExitRecorder exit;
  SetClock clock;
  FakeCompressionSessionFactory sessions;

  std::unique_ptr<Encoder> make(int32_t fps = 30, int64_t bitrate = 2'000'000,
                                int32_t width = 1280, int32_t height = 720) {
    return std::make_unique<Encoder>(EncoderDeps{sessions, output, exit.fn(), clock}, width,
                                     height, fps, bitrate);
  }
  // Ends the output and parses everything it carried.
  FramedStream received() { return parseFramedStream(pipe.finish()); }
};

inline PixelBufferRef makeFrame() {
  return std::make_shared<PixelBuffer>(PixelBuffer{.width = 1280, .height = 720});
}

}  // namespace sky::test
