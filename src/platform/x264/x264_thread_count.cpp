#include "platform/x264/x264_thread_count.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace sky {
namespace {

// Chosen by measurement (bench/threads.sh: the helper on four CPUs, 720p to
// 1440p at 30 fps and 1080p at 60). A change's latency is mostly the encode
// of its frame, whose whole-frame passes the slices share: with three threads
// it stays where four had it at every size, for the same CPU on full motion
// or less, and less on small changes. Two or one thread cost less again, but
// each lengthens that one encode: by more than half a millisecond from 1080p
// up, and at 720p two threads sit at that edge. x264's automatic count, a
// thread for each CPU, was slower on many cores (bench/x264_encode_bench.cpp).
constexpr int kX264Threads = 3;

}  // namespace

int x264ThreadCount(unsigned usableCpus) {
  return static_cast<int>(std::clamp(usableCpus, 1u, static_cast<unsigned>(kX264Threads)));
}

unsigned usableCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::thread::hardware_concurrency();
}

}  // namespace sky
