/*
 * Checks a capture with outside programs: the video payloads received are written to one H.264
 * file, which ffmpeg and ffprobe then read back. The whole-stream check and the picture poll both
 * go through writeAnnexB, which rewrites capture.h264 on each call, so two of them must not run at
 * once on the same directory. The poll decodes the newest frame to grey bytes and hands them to a
 * shape test, which looks at a few pixels near the bottom.
 */
#include "support/wayland_video.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "host/video_payload.h"
#include "support/run_process.h"

namespace sky::test {

using namespace std::chrono_literals;

namespace {

// Luma from 11 to 29 counts as neither black nor lit, so a picture with such a sample has neither
// shape.
constexpr uint8_t kBlackAtMost = 10;  // a bar: luma 0, give or take the encoder
constexpr uint8_t kLitAtLeast = 30;   // mutter's background: luma about 60
constexpr int32_t kEdgeInset = 8;

// The index is not checked here, so callers compare the picture's size first. At 640x360, x = 8
// reads byte 350 * 640 + 8 = 224008. The cast matters where char is signed: luma 200 would
// otherwise compare as -56.
uint8_t bottomRowAt(const std::string& picture, int32_t width, int32_t height, int32_t x) {
  return uint8_t(picture[size_t(height - 10) * size_t(width) + size_t(x)]);
}

}  // namespace

std::string displayIdOf(const std::string& connector, const std::vector<std::string>& env) {
  const auto listed = runProcess({binaryPath(), "displays"}, {.extraEnv = env});
  std::istringstream lines(listed.out);
  std::string id, x, y, width, height, name;
  while (lines >> id >> x >> y >> width >> height >> name) {
    if (name == connector) return id;
  }
  return {};
}

bool turnMonitor(const std::string& connector, int transform, const std::vector<std::string>& env) {
  const auto turned =
      runProcess({"/usr/bin/python3", SKY_SOURCE_DIR "/tests/support/monitor_transform.py",
                  connector, std::to_string(transform)},
                 {.timeout = 10s, .extraEnv = env});
  // Compared before the exit code so that a failure shows the script's own message. EXPECT is used
  // because ASSERT cannot return from a function that yields a bool.
  EXPECT_EQ(turned.err, "");
  EXPECT_EQ(turned.exitCode, 0);
  return turned.exitCode == 0;
}

std::string writeAnnexB(const std::vector<host::ReceivedMessage>& messages,
                        const std::filesystem::path& dir) {
  const std::string path = (dir / "capture.h264").string();
  std::ofstream out(path, std::ios::binary);
  for (const auto& m : messages) {
    if (m.message.type != host::SkfType::kVideo) continue;
    auto video = host::decodeVideoPayload(m.message.payload);
    // A payload that does not decode fails the test but is only left out, so the later ones still
    // reach the file.
    EXPECT_TRUE(video) << video.error;
    if (!video) continue;
    out.write(reinterpret_cast<const char*>(video->annexB.data()),
              static_cast<std::streamsize>(video->annexB.size()));
  }
  // The stream is flushed and closed on return, so the file is complete before a caller starts
  // ffmpeg on it.
  return path;
}

void expectQuitEndsOrderly(host::HelperSession& session, const host::SessionTranscript& t,
                           const std::vector<std::string>& texts) {
  // A failed ASSERT leaves only this function; the calling test goes on.
  ASSERT_TRUE(session.quit());
  const auto status = session.waitFor(2s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "exit code 0");
  EXPECT_EQ(t.texts(), texts);
  EXPECT_EQ(session.streamError(), "");
  EXPECT_EQ(session.errorOutput(), "");
}

void expectDecodesAs(const std::vector<host::ReceivedMessage>& received,
                     const std::filesystem::path& dir, const std::string& entries,
                     const std::string& expected) {
  const std::string path = writeAnnexB(received, dir);
  const auto decoded =
      runProcess({"/usr/bin/ffmpeg", "-v", "error", "-f", "h264", "-i", path, "-f", "null", "-"},
                 {.timeout = 60s});
  EXPECT_EQ(decoded.exitCode, 0);
  // With "-v error" only errors are printed, so any output at all means a damaged stream.
  EXPECT_EQ(decoded.err, "");
  const auto probe =
      runProcess({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                  "-show_entries", "stream=" + entries + ",nb_read_frames", "-of",
                  "default=noprint_wrappers=1", path},
                 {.timeout = 60s});
  // With "width=640\nheight=360\n" expected and 90 video messages, the output must end in
  // "nb_read_frames=90\n". `expected` needs its own final newline and ffprobe's order of fields.
  EXPECT_EQ(probe.out, expected + "nb_read_frames=" +
                           std::to_string(countOf(received, host::SkfType::kVideo)) + "\n")
      << probe.err;
}

std::string newestPicture(const host::SessionTranscript& t, const std::filesystem::path& dir) {
  // The count and the file come from this one copy, so messages arriving meanwhile cannot shift
  // the frame index.
  const std::vector<host::ReceivedMessage> received = t.received();
  const size_t videos = countOf(received, host::SkfType::kVideo);
  if (videos == 0) return {};
  const std::string path = writeAnnexB(received, dir);
  // Frames count from 0, so 12 video messages select frame 11. The comma is escaped because a bare
  // one would separate two filters. Grey output is one byte per pixel, which the shape tests' size
  // check relies on.
  return runProcess({"/usr/bin/ffmpeg", "-v", "error", "-f", "h264", "-i", path, "-vf",
                     "select=eq(n\\," + std::to_string(videos - 1) + ")", "-f", "rawvideo",
                     "-pix_fmt", "gray", "-"},
                    {.timeout = 30s})
      .out;
}

bool fillsTheWidth(const std::string& picture, int32_t width, int32_t height) {
  return picture.size() == size_t(width) * size_t(height) &&
         bottomRowAt(picture, width, height, kEdgeInset) >= kLitAtLeast &&
         bottomRowAt(picture, width, height, width - kEdgeInset) >= kLitAtLeast;
}

bool isPillarboxed(const std::string& picture, int32_t width, int32_t height) {
  // The size check comes first: it turns away an empty picture and keeps the samples in range. The
  // lit middle tells bars from a wholly black frame.
  return picture.size() == size_t(width) * size_t(height) &&
         bottomRowAt(picture, width, height, kEdgeInset) <= kBlackAtMost &&
         bottomRowAt(picture, width, height, width - kEdgeInset) <= kBlackAtMost &&
         bottomRowAt(picture, width, height, width / 2) >= kLitAtLeast;
}

bool pictureBecomes(const host::SessionTranscript& t, const std::filesystem::path& dir,
                    int32_t width, int32_t height, const PictureShape& shape,
                    std::chrono::seconds timeout) {
  // The deadline is looked at only between attempts, and each attempt decodes the capture from its
  // start, so a call can outlast `timeout`.
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (shape(newestPicture(t, dir), width, height)) return true;
    std::this_thread::sleep_for(300ms);
  }
  return false;
}

}  // namespace sky::test
