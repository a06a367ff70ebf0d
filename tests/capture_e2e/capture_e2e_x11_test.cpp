// The built helper driven by the reference host's session under the private
// display and audio server of the test session; ffmpeg and ffprobe decode
// what it sent.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/audio_payload.h"
#include "host/video_payload.h"
#include "session_support/x_session.h"
#include "support/helper_run.h"
#include "support/run_process.h"

namespace sky {
namespace {

using namespace std::chrono_literals;
using host::ReceivedMessage;
using host::SessionTranscript;
using host::SkfType;
namespace fs = std::filesystem;

struct Video {
  host::VideoPayload payload;
  uint64_t receivedNs = 0;
  size_t bytes = 0;  // the whole payload
};

// Every video message, decoded; a payload that does not decode fails the test.
// `messages` must outlive the result, whose views point into it.
std::vector<Video> videosOf(const std::vector<ReceivedMessage>& messages) {
  std::vector<Video> videos;
  for (const auto& m : messages) {
    if (m.message.type != SkfType::kVideo) continue;
    auto video = host::decodeVideoPayload(m.message.payload);
    EXPECT_TRUE(video) << video.error;
    if (video) videos.push_back({*video, m.receivedNs, m.message.payload.size()});
  }
  return videos;
}

bool isKeyWithParameterSets(const host::VideoPayload& v) {
  return v.key && v.units.size() >= 3 && v.units[0].type == host::kNalSps &&
         v.units[1].type == host::kNalPps && v.units[2].type == host::kNalIdrSlice;
}

// Video bytes a second received between two times.
double rate(const std::vector<Video>& videos, uint64_t fromNs, uint64_t toNs) {
  size_t bytes = 0;
  for (const Video& v : videos)
    bytes += v.receivedNs >= fromNs && v.receivedNs < toNs ? v.bytes : 0;
  return double(bytes) / (double(toNs - fromNs) / 1e9);
}

auto videoCountAtLeast(size_t n) {
  return [n](const host::SessionRecord& r) { return countOf(r.messages, SkfType::kVideo) >= n; };
}

bool hasText(const host::SessionRecord& r) { return countOf(r.messages, SkfType::kInfo) > 0; }

TEST(CaptureE2ETest, AChangingScreenStreamsDecodableH264HonouringKBAndQ) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-session.sh";
  test::ChildProcess painter({test::painterPath(), "motion", "--fps", "30"},
                             test::ChildOptions::silent());
  const std::string display = test::firstDisplayId();
  ASSERT_FALSE(display.empty());
  SessionTranscript t;
  auto session = test::startHelper(t, {"capture", display, "1281", "721", "30", "6000000"});
  ASSERT_TRUE(session);
  ASSERT_TRUE(t.waitFor(videoCountAtLeast(10), 20s)) << "frames while the painter paints";

  // K goes out between two answers: the encode of the next answer is the
  // first after it, and makes a key frame. A busy encoder may replace a frame
  // that waited with a newer one (the key request carries over), so a video
  // can stand for more than one answer: the key frame is at most that far in.
  std::atomic<size_t> encodesBeforeKey{0};
  std::atomic<uint64_t> keySentNs{0};
  std::atomic<bool> keyAsked{false};
  t.atNextNotice([&](size_t answersSent) {
    encodesBeforeKey = answersSent;
    keySentNs = host::hostNowNs();
    keyAsked = session->requestKeyFrame();
  });
  ASSERT_TRUE(t.waitFor(
      [&](const auto& r) {
        return keyAsked && countOf(r.messages, SkfType::kVideo) > encodesBeforeKey + 3;
      },
      20s));

  // B 300000 after six million: visibly fewer bytes a second.
  ASSERT_TRUE(t.waitFor(videoCountAtLeast(countOf(t.received(), SkfType::kVideo) + 30), 20s));
  const uint64_t change = host::hostNowNs();
  ASSERT_TRUE(session->setBitrate(300000));
  const size_t videosAtChange = countOf(t.received(), SkfType::kVideo);
  ASSERT_TRUE(t.waitFor(videoCountAtLeast(videosAtChange + 75), 20s));

  ASSERT_TRUE(session->quit());
  const auto status = session->waitFor(2s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "exit code 0");
  EXPECT_EQ(session->streamError(), "");
  EXPECT_EQ(session->errorOutput(), "");
  EXPECT_EQ(t.texts(), std::vector<std::string>{"READY 1280x720"});

  const auto received = t.received();
  const std::vector<Video> videos = videosOf(received);
  ASSERT_GT(videos.size(), encodesBeforeKey + 3);
  // The first frame is a key frame with its parameter sets ahead of it; the
  // ones up to the request are not key frames (the interval is seconds long).
  EXPECT_TRUE(isKeyWithParameterSets(videos[0].payload));
  size_t keyAfterK = 1;
  while (keyAfterK < videos.size() && !videos[keyAfterK].payload.key) ++keyAfterK;
  ASSERT_LE(keyAfterK, encodesBeforeKey.load()) << "no key frame for the answer after K";
  for (size_t i = 1; i < keyAfterK; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_TRUE(videos[i].payload.has(host::kNalNonIdrSlice));
    EXPECT_FALSE(videos[i].payload.has(host::kNalIdrSlice));
  }
  EXPECT_TRUE(isKeyWithParameterSets(videos[keyAfterK].payload)) << "the frame after K";
  EXPECT_GT(videos[keyAfterK].receivedNs, keySentNs.load()) << "a key frame only once K was sent";
  EXPECT_FALSE(videos[keyAfterK + 1].payload.key);

  // Bytes a second in the two seconds before the change against those from
  // half a second after it on.
  const double high = rate(videos, change - 2'000'000'000, change);
  const double low = rate(videos, change + 500'000'000, videos.back().receivedNs);
  EXPECT_LT(low * 4, high) << "bytes/s before " << high << " after " << low;

  // What the host received is an H.264 stream an ordinary decoder reads, at
  // the normalised size, in High profile and full range.
  std::string dir = (fs::path(::testing::TempDir()) / "capture-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(dir.data()));
  const std::string path = (fs::path(dir) / "capture.h264").string();
  {
    std::ofstream out(path, std::ios::binary);
    for (const Video& v : videos)
      out.write(reinterpret_cast<const char*>(v.payload.annexB.data()),
                static_cast<std::streamsize>(v.payload.annexB.size()));
  }
  auto decoded = test::runProcess(
      {"/usr/bin/ffmpeg", "-v", "error", "-f", "h264", "-i", path, "-f", "null", "-"},
      {.timeout = 60s});
  EXPECT_EQ(decoded.exitCode, 0);
  EXPECT_EQ(decoded.err, "");
  auto probe = test::runProcess(
      {"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
       "stream=width,height,profile,color_range", "-of", "default=noprint_wrappers=1", path},
      {.timeout = 60s});
  fs::remove_all(dir);
  EXPECT_EQ(probe.out, "profile=High\nwidth=1280\nheight=720\ncolor_range=pc\n") << probe.err;
}

TEST(CaptureE2ETest, AStillScreenIsOfferedAgainAbout200msAfterAnEncode) {
  // Nothing paints: the screen stays as it is. Every notice is answered with
  // E. A notice sooner than a tick and a half after the E is a real change of
  // the screen (a window of an earlier test going away, the first damage
  // report), not the refresh offer: the offer is the first notice that comes
  // later than that.
  SessionTranscript t;
  auto session =
      test::startHelper(t, {"capture", test::firstDisplayId(), "640", "360", "30", "1000000"});
  ASSERT_TRUE(session);
  std::optional<int64_t> offerAfterMs;
  auto refreshOffer = [&](const host::SessionRecord& r) {
    for (const auto& m : r.messages) {
      if (m.message.type != SkfType::kNotice) continue;
      std::optional<uint64_t> lastEncode;
      for (const auto& a : r.answers)
        if (a.command == 'E' && a.sentNs < m.receivedNs) lastEncode = a.sentNs;
      if (!lastEncode) continue;
      const auto after = int64_t(m.receivedNs - *lastEncode) / 1'000'000;
      if (after >= 150) {
        offerAfterMs = after;
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(t.waitFor(refreshOffer, 5s));
  // The helper's idle tick runs every 100 ms: about 200 ms, give or take a tick.
  EXPECT_LE(*offerAfterMs, 450);
  session->closeInput();
  const auto status = session->waitFor(2s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "exit code 0");
}

// From the rising zero crossings of the left channel, interpolated.
double toneFrequency(const std::vector<int16_t>& left, double rate) {
  std::vector<double> crossings;
  for (size_t i = 1; i < left.size(); ++i) {
    if (left[i - 1] < 0 && left[i] >= 0) {
      crossings.push_back(double(i - 1) + double(left[i - 1]) / double(left[i - 1] - left[i]));
    }
  }
  if (crossings.size() < 2) return 0;
  return double(crossings.size() - 1) * rate / (crossings.back() - crossings.front());
}

TEST(CaptureE2ETest, SystemAudioArrivesAsSixteenBitStereoMessages) {
  SessionTranscript t;
  auto session = test::startHelper(
      t, {"capture", test::firstDisplayId(), "640", "360", "30", "1000000", "audio"});
  ASSERT_TRUE(session);
  ASSERT_TRUE(t.waitFor(hasText, 10s));
  test::ChildProcess tone({"/usr/bin/sox", "-q", "-n", "-t", "pulseaudio", "cap_sink", "synth", "2",
                           "sine", "440", "gain", "-6"},
                          test::ChildOptions::silent());
  // Collects the left channel from the tone's onset on, until half a second
  // of it is in; every audio payload must decode as 48 kHz 16-bit stereo.
  std::vector<int16_t> left;
  size_t seen = 0;
  bool wellFormed = true;
  auto halfASecondOfTone = [&](const host::SessionRecord& r) {
    const auto& messages = r.messages;
    for (; seen < messages.size(); ++seen) {
      const auto& m = messages[seen].message;
      if (m.type != SkfType::kAudio) continue;
      auto audio = host::decodeAudioPayload(m.payload);
      wellFormed = wellFormed && audio && audio->sampleRate == 48000;
      if (!wellFormed) return true;
      for (size_t i = 0; i < audio->frames(); ++i)
        if (!left.empty() || std::abs(audio->left(i)) > 1000) left.push_back(audio->left(i));
    }
    return left.size() >= 24000;
  };
  ASSERT_TRUE(t.waitFor(halfASecondOfTone, 6s)) << left.size() << " samples of the tone";
  ASSERT_TRUE(wellFormed) << "an audio payload that is not 48 kHz 16-bit stereo";
  left.resize(24000);
  EXPECT_NEAR(toneFrequency(left, 48000), 440.0, 440.0 * 0.02);
  EXPECT_EQ(t.texts(), std::vector<std::string>{"READY 640x360"});
  ASSERT_TRUE(session->quit());
  const auto status = session->waitFor(2s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "exit code 0");
}

}  // namespace
}  // namespace sky
