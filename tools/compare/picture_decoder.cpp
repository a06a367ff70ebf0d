/*
 * Turns an H.264 stream in memory into scaled-down RGB pictures by way of an FFmpeg child. The
 * stream goes to a temporary file, FFmpeg reads that file and writes PPM images to its output
 * pipe, and a PpmStreamReader cuts them into pictures as the bytes arrive. Pictures reach the
 * caller while decoding is still running, so a later failure can follow pictures already
 * delivered. The temporary file must outlive the child that reads it, and is removed when
 * decodeStream returns.
 */
#include "compare/picture_decoder.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "compare/child_pipes.h"
#include "compare/ppm_stream_reader.h"
#include "host/helper_process.h"
#include "host/helper_session.h"

namespace sky::compare {
namespace {

constexpr uint64_t kDecodeTimeoutNs = 120'000'000'000;
// Compared before appending, so the kept text can pass this size by part of one chunk; later
// chunks are dropped.
constexpr size_t kKeptErrorOutput = 4096;

// A file of its own that is removed when it goes; an empty path when none
// could be made.
class TemporaryFile {
 public:
  // mkstemp replaces the X's inside path_ itself, so the string ends up holding the real name. The
  // descriptor is closed at once because the file is later opened by name.
  TemporaryFile() {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/skylantern-compare.XXXXXX";
    const int fd = mkstemp(path_.data());
    if (fd < 0) {
      path_.clear();
    } else {
      ::close(fd);
    }
  }
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // A copy would hold the same path, and the first of the two to be destroyed would remove the
  // file under the other.
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The number of pictures FFmpeg made of the file, or nullopt with `error`.
std::optional<uint64_t> decodePictures(const std::string& ffmpeg, const std::string& path,
                                       int32_t scale,
                                       const std::function<void(const Picture&)>& onPicture,
                                       std::string& error) {
  // A scale of 8 gives "scale=iw/8:ih/8:flags=area", which makes a 1920x1080 frame 240x135.
  const std::string size =
      "scale=iw/" + std::to_string(scale) + ":ih/" + std::to_string(scale) + ":flags=area";
  auto child = host::HelperProcess::spawn(
      {ffmpeg, "-nostdin", "-v", "error", "-f", "h264", "-i", path, "-vf", size, "-fps_mode",
       "passthrough", "-f", "image2pipe", "-c:v", "ppm", "-pix_fmt", "rgb24", "-"},
      error);
  if (!child) return std::nullopt;
  child->input().reset();

  PpmStreamReader reader;
  std::string errorOutput;
  const bool inTime = readChildPipes(
      child->output(), child->errors(),
      {.onOutput = [&](std::span<const uint8_t> bytes,
                       uint64_t) { return reader.feed(bytes, onPicture); },  // false: FFmpeg ends
       .onErrors =
           [&](std::span<const uint8_t> bytes) {
             if (errorOutput.size() < kKeptErrorOutput)
               errorOutput.append(bytes.begin(), bytes.end());
           }},
      host::hostNowNs() + kDecodeTimeoutNs, [] { return false; });
  // Past the deadline the decoder may still be running, so it is killed before its exit status is
  // collected.
  if (!inTime) child->signal(SIGKILL);
  const host::ExitStatus status = child->reap();
  // The timeout comes first because the kill itself spoils the exit status. The reader's own error
  // comes next, as it says more than the status of a decoder whose output was refused. An output
  // that stops inside a picture fails even with exit code 0.
  if (!inTime) {
    error = "decoding took longer than two minutes";
  } else if (!reader.error().empty()) {
    error = "the decoder's output: " + reader.error();
  } else if (!status.exited() || status.code != 0 || !reader.atPictureBoundary()) {
    error = "the decoder ended with " + status.text() + ": " + errorOutput;
  } else {
    return reader.pictures();
  }
  return std::nullopt;
}

}  // namespace

bool decodeStream(const std::string& ffmpeg, std::span<const uint8_t> stream, size_t frames,
                  int32_t scale, const std::function<void(size_t, const Picture&)>& onPicture,
                  std::string& error) {
  TemporaryFile file;
  if (!file.path().empty()) {
    std::ofstream out(file.path(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(stream.data()),
              static_cast<std::streamsize>(stream.size()));
    // Closing flushes what is still buffered, so the check below also sees a write that fails
    // late, and FFmpeg finds the whole stream in the file.
    out.close();
    if (!out) error = "cannot write the received stream to " + file.path();
  } else {
    error = "cannot make a temporary file";
  }
  // The error text doubles as the failure flag here, so callers must pass it in empty.
  if (!error.empty()) return false;
  size_t next = 0;
  const auto pictures = decodePictures(
      ffmpeg, file.path(), scale,
      [&](const Picture& p) {
        // Surplus pictures are counted but not passed on, which keeps the index below frames for
        // the caller while the count check below still notices them.
        if (next < frames) onPicture(next, p);
        ++next;
      },
      error);
  if (!pictures) return false;
  if (*pictures != frames) {
    error = "the decoder made " + std::to_string(*pictures) + " pictures of " +
            std::to_string(frames) + " frames";
    return false;
  }
  return true;
}

}  // namespace sky::compare
