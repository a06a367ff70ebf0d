// The audio backlog between a pushing thread and a real audio queue whose
// writer is held up, as by a host that has stopped reading. Run under
// ThreadSanitizer too; every wait is bounded.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/audio_backlog.h"
#include "fakes/fake_clock.h"
#include "runtime/serial_queue.h"

namespace sky::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kWaitBound = 10s;

TEST(AudioBacklogThreadedTest, AHeldWriterLeavesOnlyTheNewestHalfSecondOnceItResumes) {
  SerialQueue audioQueue("test.audio");
  FakeClock clock;  // stands still: no buffer is late by its capture time
  std::promise<void> resume;
  std::shared_future<void> resumed = resume.get_future().share();
  std::promise<void> firstWriteBegan;
  std::mutex lock;
  std::vector<float> written;  // the tag of each buffer, in write order
  AudioBacklog backlog(audioQueue, clock, 500ms, [&](const AudioBuffer& b) {
    bool first = false;
    {
      std::lock_guard guard(lock);
      first = written.empty();
      written.push_back(b.pcm.channels[0][0]);
    }
    if (first) {
      firstWriteBegan.set_value();
      resumed.wait();  // the blocked write
    }
  });

  auto make = [](int tag) {
    auto samples = std::make_shared<std::vector<float>>(480, float(tag));
    return AudioBuffer{.sampleRate = 48000,
                       .channelCount = 1,
                       .pcm = {.channels = {samples->data()}, .stride = 1, .frameLength = 480},
                       .storage = samples};
  };
  backlog.push(make(0));
  ASSERT_EQ(firstWriteBegan.get_future().wait_for(kWaitBound), std::future_status::ready);
  // Ten seconds of audio from the source's thread while the write is held.
  std::thread source([&] {
    for (int i = 1; i <= 1000; ++i) backlog.push(make(i));
  });
  source.join();
  resume.set_value();

  // Posted after the drain task, so it runs once that has written everything.
  std::promise<void> drained;
  audioQueue.post([&] { drained.set_value(); });
  ASSERT_EQ(drained.get_future().wait_for(kWaitBound), std::future_status::ready);
  std::lock_guard guard(lock);
  std::vector<float> expected{0};
  for (int t = 951; t <= 1000; ++t) expected.push_back(float(t));
  EXPECT_EQ(written, expected);
}

}  // namespace
}  // namespace sky::test
