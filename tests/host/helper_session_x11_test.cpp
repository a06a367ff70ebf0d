// The session against the real helper on the private display, with the
// painter moving every pixel: the host's view of a whole capture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "host/session_transcript.h"
#include "host/video_payload.h"
#include "session_support/x_session.h"
#include "support/run_process.h"

namespace sky::host {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the real helper as a host would and judges the capture from the messages it delivers.
// firstDisplayId() asks the binary for a display, startCapture() begins a session that records
// into a transcript, and framesOf() decodes the recorded video payloads. The first test waits for
// frames, asks for a key frame, quits, and then gives the recorded stream to ffmpeg and ffprobe.
// The second checks how a run ends for an unknown display and for a closed input. The ID is the
// first word of the "displays" output, and is empty when nothing was printed.
std::string firstDisplayId() {
  const auto r = sky::test::runProcess({sky::test::binaryPath(), "displays"});
  return r.out.substr(0, r.out.find(' '));
}

std::unique_ptr<HelperSession> startCapture(SessionTranscript& t, const std::string& display,
                                            const char* width, const char* height) {
  std::string error;
  auto session = HelperSession::start(
      {.argv = {sky::test::binaryPath(), "capture", display, width, height, "30", "2000000"},
       .events = t.events()},
      error);
  EXPECT_TRUE(session) << error;
  return session;
}

// A payload that does not decode is reported as a failure and left out, so later indexes count
// only the frames that decoded.
std::vector<VideoPayload> framesOf(const std::vector<SkfMessage>& messages) {
  std::vector<VideoPayload> frames;
  for (const auto& m : messages) {
    if (m.type != SkfType::kVideo) continue;
    auto video = decodeVideoPayload(m.payload);
    EXPECT_TRUE(video) << video.error;
    if (video) frames.push_back(*video);
  }
  return frames;
}

// Counts video messages without decoding them, which is enough for polling while the capture runs.
size_t frameCount(const SessionTranscript& t) {
  size_t n = 0;
  for (const auto& m : t.messages()) n += m.type == SkfType::kVideo;
  return n;
}

TEST(HelperSessionX11Test, CaptureAnsweredWithEDecodesAndHonoursKAndQ) {
  // The painter keeps the picture changing, so there is something new to capture while the test
  // waits for frames.
  sky::test::ChildProcess painter({sky::test::painterPath(), "motion", "--fps", "30"},
                                  sky::test::ChildOptions::silent());
  const std::string display = firstDisplayId();
  ASSERT_FALSE(display.empty());
  SessionTranscript t;
  // Odd sizes on purpose: the READY text below must show 1280x720, one less each way.
  auto session = startCapture(t, display, "1281", "721");

  ASSERT_TRUE(sky::test::waitUntil([&] { return frameCount(t) >= 5; }, 20s));
  // Taken before the request, so frames with a lower index cannot be its result. If it is 5,
  // frames 1 to 4 must be plain ones.
  const size_t beforeKey = frameCount(t);
  ASSERT_TRUE(session->requestKeyFrame());
  // Asks for several frames, not one, since encodes already under way when K is sent may still
  // deliver plain frames first.
  ASSERT_TRUE(sky::test::waitUntil([&] { return frameCount(t) >= beforeKey + 4; }, 20s));
  ASSERT_TRUE(session->quit());
  const auto status = session->waitFor(5s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "exit code 0");
  EXPECT_EQ(session->streamError(), "");
  EXPECT_EQ(session->errorOutput(), "");
  EXPECT_THAT(t.texts(), ElementsAre("READY 1280x720"));

  const auto messages = t.messages();
  const auto frames = framesOf(messages);
  ASSERT_GE(frames.size(), beforeKey + 4);
  // The first frame is a key frame that carries its parameter sets; the next
  // ones up to the request are not (the interval is seconds long).
  EXPECT_TRUE(frames[0].key);
  EXPECT_TRUE(frames[0].has(kNalSps) && frames[0].has(kNalPps) && frames[0].has(kNalIdrSlice));
  for (size_t i = 1; i < beforeKey; ++i) {
    EXPECT_FALSE(frames[i].key) << "frame " << i;
    EXPECT_TRUE(frames[i].has(kNalNonIdrSlice) && !frames[i].has(kNalIdrSlice)) << "frame " << i;
  }
  // K: a key frame follows among the frames of the encodes that came after it.
  bool keyAfterRequest = false;
  for (size_t i = beforeKey; i < frames.size(); ++i) {
    if (frames[i].key) {
      // The first key frame after the request decides; it must carry its SPS again, so that a
      // decoder could start there.
      keyAfterRequest = frames[i].has(kNalIdrSlice) && frames[i].has(kNalSps);
      break;
    }
  }
  EXPECT_TRUE(keyAfterRequest);

  // What the host received is an H.264 stream an ordinary decoder reads, at
  // the normalised size.
  std::string pattern = (fs::path(::testing::TempDir()) / "capture-XXXXXX").string();
  // mkdtemp() replaces the X's in place, which is why the path is a modifiable string and is used
  // again below.
  ASSERT_TRUE(mkdtemp(pattern.data()));
  const fs::path file = fs::path(pattern) / "capture.h264";
  {
    // The inner block closes the stream, and so flushes it, before ffmpeg opens the file.
    std::ofstream out(file, std::ios::binary);
    for (const auto& f : frames) out.write(reinterpret_cast<const char*>(f.annexB.data()), f.annexB.size());
  }
  const auto decode = sky::test::runProcess({"/usr/bin/ffmpeg", "-v", "error", "-f", "h264", "-i",
                                             file.string(), "-f", "null", "-"});
  EXPECT_EQ(decode.exitCode, 0);
  // At "-v error" ffmpeg prints only errors, so empty output means that it decoded the stream
  // without complaint; "-f null" throws the pictures away.
  EXPECT_EQ(decode.err, "");
  const auto probe = sky::test::runProcess({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v",
                                            "-show_entries", "stream=width,height", "-of", "csv=p=0",
                                            file.string()});
  EXPECT_EQ(probe.out, "1280,720\n");
  fs::remove_all(pattern);
}

TEST(HelperSessionX11Test, EndsOfARunAsTheHostSeesThem) {
  const std::string display = firstDisplayId();
  ASSERT_FALSE(display.empty());
  struct Case {
    const char* name;
    std::string display;
    bool closeInput;
    std::string status;
    std::vector<std::string> texts;
  };
  // 4294967295 is the largest 32-bit unsigned value, used as an ID that no display has. That run
  // must end by itself, with the ERR text in place of READY.
  const std::vector<Case> cases = {
      {"no such display", "4294967295", false, "exit code 2", {"ERR capture display not found"}},
      {"input closed after READY", display, true, "exit code 0", {"READY 320x240"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionTranscript t;
    auto session = startCapture(t, c.display, "320", "240");
    if (c.closeInput) {
      // Closing earlier could end the helper before it reports its size, and the expected texts
      // include READY.
      ASSERT_TRUE(sky::test::waitUntil([&] { return !t.texts().empty(); }, 10s));
      session->closeInput();
    }
    const auto status = session->waitFor(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text(), c.status);
    EXPECT_EQ(t.texts(), c.texts);
    EXPECT_EQ(session->errorOutput(), "");
  }
}

}  // namespace
}  // namespace sky::host
