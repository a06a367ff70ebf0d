#pragma once
// A file the host writes, opened at once so that a path that cannot be
// written fails before the helper starts. "-" is standard output: a stream
// that cannot seek, written through as it comes (for a player reading it
// live), whose reader may go away.
//
//   std::string error;
//   auto file = OutputFile::open("out/demo.h264", error);
//   if (!file || !file->write(bytes)) die(error, file->error());

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

namespace sky::host {

class OutputFile {
  struct Opened {};

 public:
  static constexpr const char* kStandardOutput = "-";

  static std::unique_ptr<OutputFile> open(const std::string& path, std::string& error);
  OutputFile(Opened, std::string path, std::FILE* file, bool stream);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False after any failed write; error() then says why. Later writes do nothing.
  bool write(std::span<const uint8_t> bytes);
  bool writeAt(uint64_t offset, std::span<const uint8_t> bytes);
  // Flushes and closes; false when anything failed.
  bool close();

  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }
  // Standard output: no seeking, every write goes out at once.
  bool stream() const { return stream_; }
  // A stream whose reader went away (a player was closed): writes fail from
  // then on, and the caller may take that for the end of the capture.
  bool readerGone() const { return readerGone_; }

 private:
  void fail(const char* what);

  std::string path_;
  std::FILE* file_;
  bool stream_;
  bool readerGone_ = false;
  std::string error_;
};

// A WAV file of 16-bit stereo PCM. The header is written with the rate of the
// first samples when the file is finished; on a stream, which cannot go back,
// before the first samples, with the largest sizes (players read them as "to
// the end of the file").
//
//   WavWriter wav(std::move(file));
//   wav.append(48000, audio->samples);     // interleaved little-endian frames
//   wav.finish();
class WavWriter {
 public:
  explicit WavWriter(std::unique_ptr<OutputFile> file);

  // Frames of a rate other than the first are written all the same (a WAV
  // file has one rate); rateChanges() counts the packets that had one.
  void append(int32_t sampleRate, std::span<const uint8_t> frames);
  // A file that received no samples says 48000 Hz.
  bool finish();

  uint64_t dataBytes() const { return dataBytes_; }
  int32_t sampleRate() const { return sampleRate_; }
  uint64_t rateChanges() const { return rateChanges_; }
  const OutputFile& file() const { return *file_; }

 private:
  void writeStreamHeader(int32_t rate);

  std::unique_ptr<OutputFile> file_;
  int32_t sampleRate_ = 0;
  uint64_t dataBytes_ = 0;
  uint64_t rateChanges_ = 0;
};

}  // namespace sky::host
