// Runs under the private audio server of the test session.
#include "platform/pulse/pulse_audio_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "runtime/serial_queue.h"
#include "session_support/x_session.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

// Copies channel 0 and 1 out of each sample's view, and checks the view's shape.
class RecordingAudio final : public StreamOutput {
 public:
  void onSampleBuffer(int type, const SampleBuffer& s) override {
    std::lock_guard guard(lock_);
    shapeOk_ = shapeOk_ && type == 1 && s.isValid && s.audioFormat && s.pcm && s.storage &&
               s.audioFormat->sampleRate == 48000 && s.audioFormat->channelsPerFrame == 2 &&
               s.pcm->channels.size() == 2 && s.pcm->stride == 2 &&
               s.pcm->channels[1] == s.pcm->channels[0] + 1 && s.pcm->frameLength > 0 &&
               s.pcm->frameLength <= kPulseMaxFramesPerSample;
    if (!shapeOk_) return;
    for (uint32_t i = 0; i < s.pcm->frameLength; ++i) {
      left_.push_back(s.pcm->channels[0][i * 2]);
      right_.push_back(s.pcm->channels[1][i * 2]);
    }
  }
  // From the first loud sample on.
  std::vector<float> loud(bool rightChannel) const {
    std::lock_guard guard(lock_);
    const auto& samples = rightChannel ? right_ : left_;
    size_t first = 0;
    while (first < samples.size() && std::fabs(samples[first]) < 0.05f) ++first;
    return std::vector<float>(samples.begin() + long(first), samples.end());
  }
  bool shapeOk() const {
    std::lock_guard guard(lock_);
    return shapeOk_;
  }

 private:
  mutable std::mutex lock_;
  bool shapeOk_ = true;
  std::vector<float> left_;
  std::vector<float> right_;
};

// From the rising zero crossings, interpolated between samples.
double frequency(const std::vector<float>& s, double rate) {
  std::vector<double> crossings;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) crossings.push_back(double(i - 1) + s[i - 1] / (s[i - 1] - s[i]));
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
  RecordingAudio output;
  auto source = makePulseAudioSource(48000, 2);
  ASSERT_EQ(source->addStreamOutput(output, StreamOutputType::kAudio, audioQueue), std::nullopt);
  std::optional<Error> startError;
  source->startCapture([&](std::optional<Error> e) { startError = std::move(e); });
  ASSERT_EQ(startError, std::nullopt);

  test::ChildProcess tone({"/usr/bin/sox", "-q", "-n", "-t", "pulseaudio", "cap_sink", "synth", "2",
                           "sine", "440", "gain", "-6"},
                          test::ChildOptions::silent());
  // Half a second of the tone.
  ASSERT_TRUE(test::waitUntil([&] { return output.loud(false).size() >= 24000; }, 5s));
  source->stopCapture([](std::optional<Error>) {});

  EXPECT_TRUE(output.shapeOk());
  for (bool right : {false, true}) {
    SCOPED_TRACE(right ? "right" : "left");
    auto samples = output.loud(right);
    samples.resize(24000);
    EXPECT_NEAR(frequency(samples, 48000), 440.0, 440.0 * 0.02);
    EXPECT_NEAR(rms(samples), 0.5 / std::sqrt(2.0), 0.05) << "-6 dB";
  }
}

TEST(PulseAudioSourceTest, AnUnreachableServerFailsTheStartWithTheReason) {
  const std::string saved = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/skylantern-native", 1);
  auto source = makePulseAudioSource(48000, 2);
  std::optional<Error> startError;
  source->startCapture([&](std::optional<Error> e) { startError = std::move(e); });
  setenv("PULSE_SERVER", saved.c_str(), 1);
  ASSERT_TRUE(startError.has_value());
  EXPECT_EQ(startError->domain, "PulseAudio");
  EXPECT_TRUE(startError->localizedDescription.starts_with("audio server unreachable: "))
      << startError->localizedDescription;
  // Stopping a source that never started is harmless.
  bool stopped = false;
  source->stopCapture([&](std::optional<Error> e) { stopped = !e; });
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace sky
