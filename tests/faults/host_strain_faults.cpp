#include "faults/host_strain_faults.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "channel/message.h"
#include "host/audio_payload.h"
#include "host/video_payload.h"
#include "support/address_sanitizer.h"
#include "support/run_process.h"

namespace sky::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Seconds of audio in the messages read since the rig's mark, at each
// message's own rate; a payload that does not decode fails the test.
double audioSecondsAfterMark(const FaultRig& rig) {
  double seconds = 0;
  for (const auto& [m, at] : rig.messagesAfterMark()) {
    if (m.type != host::SkfType::kAudio) continue;
    auto audio = host::decodeAudioPayload(m.payload);
    EXPECT_TRUE(audio && audio->sampleRate > 0) << "an audio payload that does not decode";
    if (audio && audio->sampleRate > 0) seconds += double(audio->frames()) / audio->sampleRate;
  }
  return seconds;
}

bool isKeyWithParameterSets(const host::VideoPayload& v) {
  return v.key && v.units.size() >= 3 && v.units[0].type == host::kNalSps &&
         v.units[1].type == host::kNalPps && v.units[2].type == host::kNalIdrSlice;
}

// The Annex B bytes of `frames` decode with ffmpeg without a word on its error output.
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
  auto decoded =
      runProcess({"/usr/bin/ffmpeg", "-v", "error", "-f", "h264", "-i", path, "-f", "null", "-"},
                 {.timeout = 60s});
  fs::remove_all(dir);
  EXPECT_EQ(decoded.exitCode, 0);
  EXPECT_EQ(decoded.err, "");
}

// Writes `piece` (whole lines, at most a pipe's atomic write) at up to
// `linesPerSecond` for `duration` without ever blocking: a write that finds
// the helper's input full is not made. Returns the lines written.
size_t flood(int fd, const std::string& piece, size_t linesPerPiece, size_t linesPerSecond,
             std::chrono::milliseconds duration) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  size_t written = 0;
  const auto start = FaultClock::now();
  for (auto now = start; now < start + duration; now = FaultClock::now()) {
    const auto due = size_t(std::chrono::duration<double>(now - start).count() * linesPerSecond);
    while (written + linesPerPiece <= due &&
           ::write(fd, piece.data(), piece.size()) == ssize_t(piece.size()))
      written += linesPerPiece;
    std::this_thread::sleep_for(1ms);
  }
  fcntl(fd, F_SETFL, flags);
  return written;
}

// Plays a tone on the audio server the rig's helper records, and reads
// until a second of audio has come.
ChildProcess playUntilAudioFlows(FaultRig& rig) {
  // A tone all along: an idle sink's monitor may send nothing at all.
  ChildProcess tone({"/usr/bin/sox", "-q", "-n", "-t", "pulseaudio", "cap_sink", "synth", "30",
                     "sine", "440", "gain", "-20"},
                    ChildOptions::silent());
  rig.mark();
  const auto flowing = FaultClock::now() + 10s;
  while (audioSecondsAfterMark(rig) < 1.0 && FaultClock::now() < flowing) rig.readFor(100ms);
  EXPECT_GE(audioSecondsAfterMark(rig), 1.0) << "no audio from the helper";
  return tone;
}

// Stops whatever `signal` reaches for five seconds, then reads for `after`:
// the audio read is that of `after` and at most half a second before it.
void pauseFiveSecondsWithAudio(FaultRig& rig, const std::function<void(int)>& signal,
                               std::chrono::seconds after) {
  ChildProcess tone = playUntilAudioFlows(rig);
  if (::testing::Test::HasFailure()) return;
  signal(SIGSTOP);
  std::this_thread::sleep_for(5s);
  signal(SIGCONT);
  rig.mark();
  rig.readFor(after);
  // The bound, and a quarter of a second for the moments of reading. Audio
  // held up over the pause would be five seconds more.
  const double seconds = std::chrono::duration<double>(after).count();
  const double read = audioSecondsAfterMark(rig);
  EXPECT_LE(read, seconds + 0.5 + 0.25) << "seconds of audio read in " << seconds << " s";
  EXPECT_GE(read, seconds - 0.5) << "the audio goes on after the pause";
  rig.send("Q");
}

}  // namespace

void stopTheHelperFiveSecondsWithAudio(FaultRig& rig) {
  pauseFiveSecondsWithAudio(
      rig, [&](int sig) { rig.helper().signal(sig); }, 1s);
}

void freezeTheAudioServerFiveSeconds(FaultRig& rig) {
  pauseFiveSecondsWithAudio(
      rig, [&](int sig) { rig.audioServer().signal(sig); }, 3s);
}

void stallTenSecondsWithAudio(FaultRig& rig) {
  ChildProcess tone = playUntilAudioFlows(rig);
  if (::testing::Test::HasFailure()) return;
  const size_t before = procStatusKilobytes(rig.pid(), "VmRSS");
  ASSERT_GT(before, 0u);

  // The pipe fills, and the helper's writes block.
  // Once every writer is held up the helper takes a few MB more, once; from
  // then on it must not grow. Audio kept for the host would grow by 400 kB a
  // second.
  rig.stopReading();
  const auto stalled = FaultClock::now();
  size_t peak = before;
  size_t settled = 0;  // two seconds into the stall
  for (const auto end = stalled + 10s; FaultClock::now() < end;) {
    std::this_thread::sleep_for(250ms);
    const size_t now = procStatusKilobytes(rig.pid(), "VmRSS");
    peak = std::max(peak, now);
    if (!settled && FaultClock::now() - stalled >= 2s) settled = now;
  }
  rig.mark();
  rig.resumeReading();
  rig.readFor(1s);

  // Under AddressSanitizer (the helper is built as this test is) freed memory
  // waits in the sanitizer's quarantine, so the resident size tells nothing
  // of what the helper keeps; the audio's age below still does.
  if (!kAddressSanitizer) {
    EXPECT_LE(peak - before, 10u * 1024) << "kB of growth over the stall, from " << before << " kB";
    EXPECT_LE(peak - settled, 1024u) << "kB of growth over the last eight seconds of the stall";
  }
  // What the pipe held (64 KiB, a third of a second), half a second that
  // waited, the second of reading, and a quarter of a second to spare. A
  // backlog of the whole stall would be eleven seconds.
  const double after = audioSecondsAfterMark(rig);
  EXPECT_LE(after, 1.0 + 0.5 + 0.5 + 0.25) << "seconds of audio in the first second of reading";
  EXPECT_GE(after, 0.5) << "the audio goes on after the stall";
  rig.send("Q");
}

void eAndKBurstsOnABusyMachine(FaultRig& rig) {
  std::vector<ChildProcess> burners;
  for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
    burners.emplace_back(std::vector<std::string>{"/usr/bin/yes"}, ChildOptions::silent());
  rig.readFor(1s);  // frames flow on the busy machine
  rig.mark();

  constexpr int kBursts = 10;
  std::vector<size_t> burstAt;  // the index of the first message read after each burst began
  for (int b = 0; b < kBursts; ++b) {
    burstAt.push_back(rig.messagesAfterMark().size());
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(rig.send("E"));
      ASSERT_TRUE(rig.send("K"));
      rig.readFor(20ms);
    }
    rig.readFor(500ms);
  }
  burstAt.push_back(rig.messagesAfterMark().size());

  std::vector<host::VideoPayload> videos;
  std::vector<size_t> indexOf;  // of each video among the messages
  const auto& messages = rig.messagesAfterMark();
  for (size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].first.type != host::SkfType::kVideo) continue;
    auto video = host::decodeVideoPayload(messages[i].first.payload);
    ASSERT_TRUE(video) << video.error;
    videos.push_back(*video);
    indexOf.push_back(i);
  }
  for (int b = 0; b < kBursts; ++b) {
    SCOPED_TRACE("burst " + std::to_string(b));
    size_t key = 0;
    while (key < videos.size() && !(indexOf[key] >= burstAt[b] && videos[key].key)) ++key;
    ASSERT_LT(key, videos.size()) << "no key frame after the burst";
    EXPECT_LT(indexOf[key], burstAt[b + 1]) << "the key frame came only after the next burst";
    EXPECT_TRUE(isKeyWithParameterSets(videos[key]));
    std::vector<const host::VideoPayload*> fromKey;
    for (size_t v = key; v < videos.size() && indexOf[v] < burstAt[b + 1]; ++v)
      fromKey.push_back(&videos[v]);
    expectDecodes(fromKey, "from the key frame on");
  }
  // From the first key frame after the mark to the end.
  auto first = std::find_if(videos.begin(), videos.end(), [](const auto& v) { return v.key; });
  std::vector<const host::VideoPayload*> all;
  for (auto v = first; v != videos.end(); ++v) all.push_back(&*v);
  expectDecodes(all, "the whole stream");
  rig.send("Q");
}

void floodWhileNotReading(FaultRig& rig) {
  rig.readFor(1s);  // the run's own memory has settled
  const size_t before = procStatusKilobytes(rig.pid(), "VmRSS");
  ASSERT_GT(before, 0u);

  rig.stopReading();
  std::string piece;
  while (piece.size() + 4 <= 4096) piece += "E\nK\n";
  const size_t perPiece = piece.size() / 2;
  const size_t written = flood(rig.helper().input().get(), piece, perPiece, 1'000'000, 2s);
  const size_t peak = procStatusKilobytes(rig.pid(), "VmHWM");
  // What the helper wrote before it was held up waited in the pipe and is
  // read first; what it carried out once read again comes after those bytes.
  int unread = 0;
  ASSERT_EQ(ioctl(rig.helper().output().get(), FIONREAD, &unread), 0);
  const size_t backlog = static_cast<size_t>(unread);

  rig.mark();
  rig.resumeReading();
  rig.readFor(3s);
  // The helper read on: far more than the pipe holds went through it, and
  // what waited beyond 8 commands merged.
  EXPECT_GT(written, 200'000u) << "lines the host wrote in 2 s while reading nothing";
  if (!kAddressSanitizer) {
    EXPECT_LT(peak - before, 16u * 1024) << "kB of growth over the flood, from " << before << " kB";
  }
  // A K after an E asks for a notice, and the E after it for a key frame:
  // the handful that waited is carried out, then the still screen's pace (a
  // refresh offer every 300 ms, a key frame every 3 s) holds over the last
  // second.
  size_t offset = 0, notices = 0, keys = 0, lateNotices = 0, lateKeys = 0;
  const auto late = rig.messagesAfterMark().empty() ? FaultClock::now()
                                                    : rig.messagesAfterMark().front().second + 2s;
  for (const auto& [m, at] : rig.messagesAfterMark()) {
    const bool carriedOutAfter = offset >= backlog;
    offset += kHeaderSize + m.payload.size();
    if (m.type == host::SkfType::kNotice) {
      notices += carriedOutAfter;
      lateNotices += at >= late;
    }
    if (m.type == host::SkfType::kVideo) {
      auto video = host::decodeVideoPayload(m.payload);
      ASSERT_TRUE(video) << video.error;
      keys += video->key && carriedOutAfter;
      lateKeys += video->key && at >= late;
    }
  }
  // At most five Ks waited (four of the eight posted alone, one merged), a
  // few more came with the reads of what the input pipe still held, and the
  // still screen offers its frame every 300 ms: ten in the 3 s.
  EXPECT_LE(notices, 5u + 10u + 5u)
      << "notices once reading resumed, after the pipe's " << backlog << " bytes";
  EXPECT_LE(keys, 10u) << "key frames once reading resumed, after the pipe's bytes";
  EXPECT_LE(lateNotices, 6u) << "notices in the last second of reading";
  EXPECT_LE(lateKeys, 1u) << "key frames in the last second of reading";
  rig.send("Q");
}

}  // namespace sky::test
