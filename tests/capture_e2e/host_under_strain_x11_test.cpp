// The built helper against a host under strain, under the private display and
// audio server of the test session: a host that stops reading for ten
// seconds, and one that bursts E and K on a machine whose every core is busy.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/audio_payload.h"
#include "host/video_payload.h"
#include "session_support/x_session.h"
#include "support/child_process.h"
#include "support/helper_run.h"
#include "support/run_process.h"

namespace sky {
namespace {

using namespace std::chrono_literals;
using host::SkfType;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// VmRSS of a running process, kB; -1 when it cannot be read.
long residentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// Reads whatever the child sends for `span`.
void readFor(test::ChildProcess& child, std::chrono::milliseconds span) {
  child.readUntil([](const std::string&) { return false; }, span);
}

struct AudioTally {
  std::string error;         // when the stream is not well framed
  double secondsBefore = 0;  // in messages that begin before `from`
  double secondsFrom = 0;    // in messages that begin at `from` or later
};

// The audio in a framed stream read so far (it may end inside a message), in
// seconds at each message's own rate, split at a byte offset.
AudioTally tallyAudio(const std::string& bytes, size_t from) {
  AudioTally tally;
  auto byte = [&](size_t i) { return uint32_t(uint8_t(bytes[i])); };
  size_t at = 0;
  while (at + 9 <= bytes.size()) {
    if (bytes.compare(at, 4, "SKF1") != 0) {
      tally.error = "no message at offset " + std::to_string(at);
      return tally;
    }
    const uint32_t length =
        byte(at + 5) << 24 | byte(at + 6) << 16 | byte(at + 7) << 8 | byte(at + 8);
    if (at + 9 + length > bytes.size()) break;
    if (uint8_t(bytes[at + 4]) == uint8_t(SkfType::kAudio)) {
      const auto* payload = reinterpret_cast<const uint8_t*>(bytes.data()) + at + 9;
      auto audio = host::decodeAudioPayload({payload, length});
      if (!audio || audio->sampleRate <= 0) {
        tally.error = "an audio payload that does not decode at offset " + std::to_string(at);
        return tally;
      }
      const double seconds = double(audio->frames()) / audio->sampleRate;
      (at < from ? tally.secondsBefore : tally.secondsFrom) += seconds;
    }
    at += 9 + length;
  }
  return tally;
}

TEST(HostUnderStrainTest, AReaderStalledTenSecondsLeavesMemoryBoundedAndGetsFreshAudio) {
  // A tone for the whole run: an idle sink's monitor may send nothing at all.
  test::ChildProcess tone({"/usr/bin/sox", "-q", "-n", "-t", "pulseaudio", "cap_sink", "synth",
                           "20", "sine", "440", "gain", "-20"},
                          test::ChildOptions::silent());
  test::ChildProcess helper({test::binaryPath(), "capture", test::firstDisplayId(), "320", "240",
                             "30", "1000000", "audio"});
  // Read as a host does until the audio flows, then take the resident size.
  ASSERT_TRUE(helper.readUntil(
      [](const std::string& out) { return tallyAudio(out, out.size()).secondsBefore > 0.5; }, 10s))
      << "no audio from the helper";
  readFor(helper, 500ms);
  const long before = residentKb(helper.pid());
  ASSERT_GT(before, 0);

  // Ten seconds without a read: the pipe fills, the helper's writes block.
  long peak = before;
  for (auto end = Clock::now() + 10s; Clock::now() < end;) {
    std::this_thread::sleep_for(250ms);
    peak = std::max(peak, residentKb(helper.pid()));
  }
  const size_t resumedAt = helper.output().size();
  constexpr auto kAfter = 1s;
  readFor(helper, kAfter);

  EXPECT_LE(peak - before, 2048) << "kB of growth over the stall, from " << before << " kB";
  const AudioTally audio = tallyAudio(helper.output(), resumedAt);
  ASSERT_EQ(audio.error, "");
  // What comes in a second of reading: what the pipe held, at most half a
  // second that waited, and a second of audio as it is captured; a backlog of
  // the whole stall would be eleven seconds.
  EXPECT_LE(audio.secondsFrom, 1.0 + 0.5 + 0.5 + 0.25) << "seconds of audio after resuming";
  EXPECT_GE(audio.secondsFrom, 0.5) << "the audio goes on after the stall";

  ASSERT_TRUE(helper.write("Q\n"));
  EXPECT_EQ(helper.finish(5s), 0);
}

bool isKeyWithParameterSets(const host::VideoPayload& v) {
  return v.key && v.units.size() >= 3 && v.units[0].type == host::kNalSps &&
         v.units[1].type == host::kNalPps && v.units[2].type == host::kNalIdrSlice;
}

// An Annex B stream that ffmpeg decodes without a word on its error output.
void expectDecodes(const std::vector<const host::VideoPayload*>& frames, const std::string& what) {
  SCOPED_TRACE(what);
  std::string dir = (fs::path(::testing::TempDir()) / "strain-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(dir.data()));
  const std::string path = (fs::path(dir) / "video.h264").string();
  {
    std::ofstream out(path, std::ios::binary);
    for (const auto* v : frames)
      out.write(reinterpret_cast<const char*>(v->annexB.data()),
                static_cast<std::streamsize>(v->annexB.size()));
  }
  auto decoded = test::runProcess(
      {"/usr/bin/ffmpeg", "-v", "error", "-f", "h264", "-i", path, "-f", "null", "-"},
      {.timeout = 60s});
  fs::remove_all(dir);
  EXPECT_EQ(decoded.exitCode, 0);
  EXPECT_EQ(decoded.err, "");
}

TEST(HostUnderStrainTest, EAndKBurstsOnABusyMachineGiveNoErrorAndDecodableKeyFrames) {
  // Every core busy for the whole run, and a screen in full motion.
  std::vector<test::ChildProcess> burners;
  for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
    burners.emplace_back(std::vector<std::string>{"/usr/bin/yes"}, test::ChildOptions::silent());
  test::ChildProcess painter({test::painterPath(), "motion", "--fps", "60"},
                             test::ChildOptions::silent());
  host::SessionTranscript t;
  auto session =
      test::startHelper(t, {"capture", test::firstDisplayId(), "1280", "720", "60", "4000000"});
  ASSERT_TRUE(session);
  ASSERT_TRUE(t.waitFor(
      [](const host::SessionRecord& r) { return countOf(r.messages, SkfType::kVideo) >= 10; },
      20s));

  // Ten bursts, each E and K five times within 100 ms, beside the session's
  // own E for every notice.
  constexpr int kBursts = 10;
  std::vector<uint64_t> burstNs;
  for (int b = 0; b < kBursts; ++b) {
    burstNs.push_back(host::hostNowNs());
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(session->send("E"));
      ASSERT_TRUE(session->requestKeyFrame());
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(500ms);
  }
  burstNs.push_back(host::hostNowNs());
  ASSERT_TRUE(session->quit());
  const auto status = session->waitFor(5s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "exit code 0");
  EXPECT_EQ(session->streamError(), "");
  EXPECT_EQ(t.texts(), std::vector<std::string>{"READY 1280x720"}) << "no ERR of any kind";

  const auto received = t.received();
  std::vector<host::VideoPayload> videos;
  std::vector<uint64_t> videoNs;
  for (const auto& m : received) {
    if (m.message.type != SkfType::kVideo) continue;
    auto video = host::decodeVideoPayload(m.message.payload);
    ASSERT_TRUE(video) << video.error;
    videos.push_back(*video);
    videoNs.push_back(m.receivedNs);
  }
  // Each burst is answered by a key frame that a decoder can start from.
  for (int b = 0; b < kBursts; ++b) {
    SCOPED_TRACE("burst " + std::to_string(b));
    size_t key = 0;
    while (key < videos.size() && !(videoNs[key] > burstNs[b] && videos[key].key)) ++key;
    ASSERT_LT(key, videos.size()) << "no key frame after the burst";
    EXPECT_LT(videoNs[key], burstNs[b + 1]) << "the key frame came only after the next burst";
    EXPECT_TRUE(isKeyWithParameterSets(videos[key]));
    std::vector<const host::VideoPayload*> fromKey;
    for (size_t i = key; i < videos.size() && videoNs[i] < burstNs[b + 1]; ++i)
      fromKey.push_back(&videos[i]);
    expectDecodes(fromKey, "from the key frame on");
  }
  std::vector<const host::VideoPayload*> all;
  for (const auto& v : videos) all.push_back(&v);
  expectDecodes(all, "the whole stream");
}

}  // namespace
}  // namespace sky
