// emit of 64 KiB payloads into a pipe that another thread drains, against a
// raw write of the same message bytes.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "channel/framed_output.h"

namespace {

// Times three ways of pushing the same payload size through a pipe: plain writes of a prebuilt
// message, emit of a span, and emit of a message built in each iteration. Each benchmark owns a
// pipe whose reader thread discards the data, so writers wait only while the pipe is full.
constexpr size_t kPayloadBytes = 64 * 1024;

class DrainedPipe {
 public:
  DrainedPipe() {
    if (::pipe(fds_) != 0) std::abort();
    reader_ = std::thread([this] {
      std::vector<char> chunk(1 << 20);
      while (::read(fds_[0], chunk.data(), chunk.size()) > 0) {
      }
    });
  }
  ~DrainedPipe() {
    ::close(fds_[1]);
    // The write end must be closed first: only then does read return 0 and end the thread's loop,
    // otherwise this join would hang.
    reader_.join();
    ::close(fds_[0]);
  }
  int writeFd() const { return fds_[1]; }

 private:
  int fds_[2];
  std::thread reader_;
};

void writeAllRaw(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    // A write may take fewer bytes than asked, so the loop advances by k until n reaches 0.
    ssize_t k = ::write(fd, p, n);
    if (k <= 0) std::abort();
    p += k;
    n -= static_cast<size_t>(k);
  }
}

void BM_RawWrite(benchmark::State& state) {
  DrainedPipe pipe;
  std::vector<uint8_t> message(sky::kHeaderSize + kPayloadBytes, 0x5A);
  sky::writeHeader(message.data(), 1, kPayloadBytes);
  for (auto _ : state) writeAllRaw(pipe.writeFd(), message.data(), message.size());
  // Counts payload bytes only, without the header, so all three rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayloadBytes));
}
// Wall time includes waiting for the reader, which the writing thread's CPU time would miss.
BENCHMARK(BM_RawWrite)->UseRealTime();

void BM_EmitSpan(benchmark::State& state) {
  DrainedPipe pipe;
  sky::FramedOutput out(pipe.writeFd());
  std::vector<uint8_t> payload(kPayloadBytes, 0x5A);
  for (auto _ : state) out.emit(sky::MessageType::kVideo, payload);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayloadBytes));
}
BENCHMARK(BM_EmitSpan)->UseRealTime();

// The builders' path: the payload written into a MessageBuffer, then handed over.
void BM_EmitMessageBuffer(benchmark::State& state) {
  DrainedPipe pipe;
  sky::FramedOutput out(pipe.writeFd());
  std::vector<uint8_t> payload(kPayloadBytes, 0x5A);
  for (auto _ : state) {
    // Built inside the loop because emit consumes it by move, so its construction and payload copy
    // are timed too.
    sky::MessageBuffer message(sky::MessageType::kVideo);
    message.reserve(kPayloadBytes);
    message.append(payload);
    out.emit(std::move(message));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayloadBytes));
}
BENCHMARK(BM_EmitMessageBuffer)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
