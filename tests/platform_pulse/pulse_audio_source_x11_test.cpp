// Runs under the private audio server of the test session.
#include "platform/pulse/pulse_audio_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "platform_pulse/private_pulse_server.h"
#include "runtime/serial_queue.h"
#include "session_support/x_session.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

// Copies channel 0 and 1 out of each buffer's view, checks the view's shape,
// that every buffer comes on one thread of the source's own (not the audio
// queue's), that the end comes on the audio queue, and that nothing follows it.
class RecordingAudio final : public AudioObserver {
 public:
  explicit RecordingAudio(const TaskQueue& queue) : queue_(queue) {}

  void onAudio(const AudioBuffer& b) override {
    std::lock_guard guard(lock_);
    if (!deliveryThread_) deliveryThread_ = std::this_thread::get_id();
    shapeOk_ = shapeOk_ && !queue_.isCurrent() && deliveryThread_ == std::this_thread::get_id() &&
               errors_.empty() && b.storage && b.sampleRate == 48000 && b.channelCount == 2 &&
               b.pcm.channels.size() == 2 && b.pcm.stride == 2 &&
               b.pcm.channels[1] == b.pcm.channels[0] + 1 && b.pcm.frameLength > 0 &&
               b.pcm.frameLength <= kPulseMaxFramesPerSample;
    if (!shapeOk_) return;
    for (uint32_t i = 0; i < b.pcm.frameLength; ++i) {
      left_.push_back(b.pcm.channels[0][i * 2]);
      right_.push_back(b.pcm.channels[1][i * 2]);
    }
  }
  void onAudioStopped(const Error& error) override {
    std::lock_guard guard(lock_);
    shapeOk_ = shapeOk_ && queue_.isCurrent();
    errors_.push_back(error);
  }
  // From the first loud sample on.
  std::vector<float> loud(bool rightChannel) const {
    std::lock_guard guard(lock_);
    const auto& samples = rightChannel ? right_ : left_;
    size_t first = 0;
    while (first < samples.size() && std::fabs(samples[first]) < 0.05f) ++first;
    return std::vector<float>(samples.begin() + long(first), samples.end());
  }
  size_t frames() const {
    std::lock_guard guard(lock_);
    return left_.size();
  }
  bool shapeOk() const {
    std::lock_guard guard(lock_);
    return shapeOk_;
  }
  std::vector<Error> errors() const {
    std::lock_guard guard(lock_);
    return errors_;
  }

 private:
  const TaskQueue& queue_;
  mutable std::mutex lock_;
  bool shapeOk_ = true;
  std::optional<std::thread::id> deliveryThread_;
  std::vector<float> left_;
  std::vector<float> right_;
  std::vector<Error> errors_;
};

// Opens a stream with PULSE_SERVER set to `server` for the open only.
Result<std::unique_ptr<AudioStream>> openWith(const std::string& server, AudioObserver& observer,
                                              TaskQueue& queue) {
  const char* saved = std::getenv("PULSE_SERVER");
  const std::string restore = saved ? saved : "";
  setenv("PULSE_SERVER", server.c_str(), 1);
  auto opened = PulseAudioSource().open({.sampleRate = 48000, .channelCount = 2}, observer, queue);
  setenv("PULSE_SERVER", restore.c_str(), 1);
  return opened;
}

// Once the stream is destroyed nothing more is posted; what was posted runs
// before the observer goes.
void stopAndDrain(std::unique_ptr<AudioStream>& stream, TaskQueue& queue) {
  stream.reset();
  std::promise<void> drained;
  queue.post([&] { drained.set_value(); });
  ASSERT_EQ(drained.get_future().wait_for(5s), std::future_status::ready);
}

// From the rising zero crossings, interpolated between samples.
double frequency(const std::vector<float>& s, double rate) {
  std::vector<double> crossings;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0)
      crossings.push_back(double(i - 1) + s[i - 1] / (s[i - 1] - s[i]));
  }
  if (crossings.size() < 2) return 0;
  return double(crossings.size() - 1) * rate / (crossings.back() - crossings.front());
}

double rms(const std::vector<float>& s) {
  double sum = 0;
  for (float v : s) sum += double(v) * v;
  return s.empty() ? 0 : std::sqrt(sum / double(s.size()));
}

TEST(PulseAudioSourceTest, AToneIntoTheDefaultSinkArrivesAsFloatStereo) {
  ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under scripts/with-session.sh";
  SerialQueue audioQueue("test.audio");
  RecordingAudio output(audioQueue);
  auto opened = openWith(std::getenv("PULSE_SERVER"), output, audioQueue);
  ASSERT_TRUE(opened) << opened.error().text();

  test::ChildProcess tone({"/usr/bin/sox", "-q", "-n", "-t", "pulseaudio", "cap_sink", "synth", "2",
                           "sine", "440", "gain", "-6"},
                          test::ChildOptions::silent());
  // Half a second of the tone.
  ASSERT_TRUE(test::waitUntil([&] { return output.loud(false).size() >= 24000; }, 5s));
  stopAndDrain(opened.value(), audioQueue);

  EXPECT_TRUE(output.shapeOk());
  EXPECT_TRUE(output.errors().empty()) << "an orderly stop is no end of its own";
  for (bool right : {false, true}) {
    SCOPED_TRACE(right ? "right" : "left");
    auto samples = output.loud(right);
    samples.resize(24000);
    EXPECT_NEAR(frequency(samples, 48000), 440.0, 440.0 * 0.02);
    EXPECT_NEAR(rms(samples), 0.5 / std::sqrt(2.0), 0.05) << "-6 dB";
  }
}

TEST(PulseAudioSourceTest, AnUnreachableServerFailsTheOpenWithTheReason) {
  SerialQueue audioQueue("test.audio");
  RecordingAudio output(audioQueue);
  auto opened = openWith("unix:/nonexistent/skylantern-native", output, audioQueue);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().is(AudioErrc::kServerUnreachable));
  EXPECT_TRUE(opened.error().text().starts_with("audio server unreachable: "))
      << opened.error().text();
  // A failed open tells the observer nothing.
  std::promise<void> drained;
  audioQueue.post([&] { drained.set_value(); });
  ASSERT_EQ(drained.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(output.errors().empty());
}

TEST(PulseAudioSourceTest, AServerThatDiesMidRunEndsTheSourceOnce) {
  test::PrivatePulseServer pulse;
  ASSERT_TRUE(pulse.ready());
  SerialQueue audioQueue("test.audio");
  RecordingAudio output(audioQueue);
  auto opened = openWith(pulse.address(), output, audioQueue);
  ASSERT_TRUE(opened) << opened.error().text();
  // An idle null sink may send silence or nothing: neither is relied on.
  EXPECT_TRUE(output.errors().empty());

  pulse.kill();
  ASSERT_TRUE(test::waitUntil([&] { return !output.errors().empty(); }, 5s));
  // Once the stream is gone and its queue has run what it held, a second end
  // would have arrived.
  stopAndDrain(opened.value(), audioQueue);
  ASSERT_EQ(output.errors().size(), 1u);
  EXPECT_TRUE(output.errors()[0].is(AudioErrc::kConnectionLost));
  EXPECT_EQ(output.errors()[0].text(), "audio server connection lost");
  EXPECT_TRUE(output.shapeOk());
}

}  // namespace
}  // namespace sky
