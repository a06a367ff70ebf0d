// Runs under the private display and audio server of the test session.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "session_support/capture_host.h"
#include "session_support/x_session.h"
#include "support/run_process.h"

namespace sky {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Video {
  bool key = false;
  size_t bytes = 0;
  std::string annexB;
  Clock::time_point at;
};

// Plays the host for `duration`: answers every notice with E and keeps the videos.
struct HostRun {
  explicit HostRun(test::CaptureHost& host) : host(host) {}

  void answerFor(std::chrono::milliseconds duration) {
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
      auto m = host.next(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
      if (!m) break;
      take(*m);
    }
  }
  // Waits until every E sent has its video.
  void settle() {
    while (videos.size() < encodesAsked) {
      auto m = host.next(3s);
      if (!m) break;
      if (m->type == 2) {
        ++noticesUnanswered;
        continue;
      }
      take(*m);
    }
  }
  void take(const test::HostMessage& m) {
    if (m.type == 2) {
      host.send("E");
      ++encodesAsked;
    } else if (m.type == 1) {
      videos.push_back({m.payload[0] == 1, m.payload.size(), m.payload.substr(1), m.at});
    } else if (m.type == 3) {
      infos.push_back(m.payload);
    } else if (m.type == 4) {
      audio.push_back(m.payload);
    }
  }
  // Video bytes a second between two times.
  double rate(Clock::time_point from, Clock::time_point to) const {
    size_t bytes = 0;
    for (const Video& v : videos) bytes += v.at >= from && v.at < to ? v.bytes : 0;
    return double(bytes) / std::chrono::duration<double>(to - from).count();
  }

  test::CaptureHost& host;
  size_t encodesAsked = 0;
  size_t noticesUnanswered = 0;
  std::vector<Video> videos;
  std::vector<std::string> infos;
  std::vector<std::string> audio;
};

std::string writeStream(const std::vector<Video>& videos) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("sky-e2e-" + std::to_string(getpid()) + ".h264");
  std::ofstream out(path, std::ios::binary);
  for (const Video& v : videos) out << v.annexB;
  return path.string();
}

TEST(CaptureE2ETest, AChangingScreenStreamsDecodableH264AtTheNormalisedSize) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-session.sh";
  test::ChildProcess painter({test::painterPath(), "motion", "--fps", "30"},
                             test::ChildOptions::silent());
  test::CaptureHost host({"capture", test::firstDisplayId(), "1281", "721", "30", "6000000"});
  HostRun run(host);
  run.answerFor(2500ms);
  run.settle();
  ASSERT_EQ(host.error(), "");
  ASSERT_GE(run.videos.size(), 10u) << "frames while the painter paints";
  EXPECT_EQ(run.infos, std::vector<std::string>{"READY 1280x720"});

  // The first frame is a key frame with its parameter sets ahead of it.
  const std::vector<int> first = test::nalTypes(run.videos[0].annexB);
  EXPECT_TRUE(run.videos[0].key);
  ASSERT_GE(first.size(), 3u);
  EXPECT_EQ(std::vector<int>(first.begin(), first.begin() + 3), (std::vector<int>{7, 8, 5}));
  EXPECT_EQ(test::nalTypes(run.videos[1].annexB).at(0), 1) << "then a plain frame";

  // K: the next frame is an IDR.
  const size_t beforeKey = run.videos.size();
  host.send("K");
  while (run.videos.size() == beforeKey) {
    auto m = host.next(3s);
    ASSERT_TRUE(m.has_value());
    run.take(*m);
  }
  EXPECT_TRUE(run.videos[beforeKey].key);
  const std::vector<int> keyed = test::nalTypes(run.videos[beforeKey].annexB);
  ASSERT_GE(keyed.size(), 3u);
  EXPECT_EQ(keyed[0], 7);
  EXPECT_EQ(keyed[1], 8);
  EXPECT_EQ(keyed[2], 5);

  // B 300000 after six million: visibly fewer bytes a second.
  run.answerFor(1000ms);
  const auto change = Clock::now();
  host.send("B 300000");
  run.answerFor(2500ms);
  run.settle();
  const double high = run.rate(change - 2000ms, change);
  const double low = run.rate(change + 500ms, change + 2500ms);
  EXPECT_LT(low * 4, high) << "bytes/s before " << high << " after " << low;

  host.send("Q");
  const auto status = host.process().waitExit(2000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->exitCode, 0);
  EXPECT_EQ(host.standardError(), "");

  const std::string path = writeStream(run.videos);
  auto decoded = test::runProcess({"/usr/bin/ffmpeg", "-v", "error", "-f", "h264", "-i", path,
                                   "-f", "null", "-"},
                                  {.timeout = 60s});
  EXPECT_EQ(decoded.exitCode, 0);
  EXPECT_EQ(decoded.err, "");
  auto probe = test::runProcess({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0",
                                 "-show_entries", "stream=width,height,profile,color_range",
                                 "-of", "default=noprint_wrappers=1", path},
                                {.timeout = 60s});
  std::filesystem::remove(path);
  EXPECT_EQ(probe.out, "profile=High\nwidth=1280\nheight=720\ncolor_range=pc\n") << probe.err;
}

TEST(CaptureE2ETest, AStillScreenIsOfferedAgainAbout200msAfterAnEncode) {
  // Nothing paints: the screen stays as it is.
  test::CaptureHost host({"capture", test::firstDisplayId(), "640", "360", "30", "1000000"});
  // Each notice is answered with E. A notice sooner than a tick and a half
  // after the E is a real change of the screen (a window of an earlier test
  // going away, the first damage report), not the refresh offer: answer it
  // and look again, a few times at most.
  std::chrono::milliseconds after{0};
  std::optional<Clock::time_point> encodedAt;
  for (int offers = 0; offers < 10; ++offers) {
    auto m = host.next(3s);
    ASSERT_TRUE(m.has_value()) << "no notice";
    if (m->type != 2) {
      --offers;
      continue;
    }
    if (encodedAt) {
      after = std::chrono::duration_cast<std::chrono::milliseconds>(m->at - *encodedAt);
      if (after.count() >= 150) break;
    }
    host.send("E");
    encodedAt = Clock::now();
  }
  // The helper's idle tick runs every 100 ms: about 200 ms, give or take a tick.
  EXPECT_GE(after.count(), 150);
  EXPECT_LE(after.count(), 450);
  host.process().closeInput();
  EXPECT_TRUE(host.process().waitExit(2000ms).has_value());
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
  test::CaptureHost host({"capture", test::firstDisplayId(), "640", "360", "30", "1000000", "audio"});
  HostRun run(host);
  run.answerFor(300ms);
  test::ChildProcess tone({"/usr/bin/sox", "-q", "-n", "-t", "pulseaudio", "cap_sink", "synth", "2",
                           "sine", "440", "gain", "-6"},
                          test::ChildOptions::silent());
  // Collect until half a second of the tone is in.
  std::vector<int16_t> left;
  const auto deadline = Clock::now() + 6s;
  while (left.size() < 24000 && Clock::now() < deadline) {
    run.answerFor(100ms);
    for (const std::string& payload : run.audio) {
      ASSERT_GE(payload.size(), 12u);
      ASSERT_EQ(payload.substr(0, 8), std::string("\x80\xbb\x00\x00\x02\x00\x10\x00", 8));
      ASSERT_EQ((payload.size() - 8) % 4, 0u);
      for (size_t at = 8; at + 4 <= payload.size(); at += 4) {
        const auto sample = static_cast<int16_t>(uint8_t(payload[at]) | (uint8_t(payload[at + 1]) << 8));
        if (!left.empty() || std::abs(sample) > 1000) left.push_back(sample);
      }
    }
    run.audio.clear();
  }
  ASSERT_GE(left.size(), 24000u) << "half a second of the tone";
  left.resize(24000);
  EXPECT_NEAR(toneFrequency(left, 48000), 440.0, 440.0 * 0.02);
  EXPECT_EQ(run.infos, std::vector<std::string>{"READY 640x360"});
  host.send("Q");
  const auto status = host.process().waitExit(2000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->exitCode, 0);
}

}  // namespace
}  // namespace sky
