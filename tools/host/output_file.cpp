#include "host/output_file.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace sky::host {

std::unique_ptr<OutputFile> OutputFile::open(const std::string& path, std::string& error) {
  if (path == kStandardOutput) {
    // A descriptor of its own, so closing it leaves the process's standard
    // output as it was; unbuffered, so a live reader gets each frame whole.
    const int fd = ::dup(STDOUT_FILENO);
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!file) {
      if (fd >= 0) ::close(fd);
      error = std::string("cannot write standard output: ") + std::strerror(errno);
      return nullptr;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    return std::make_unique<OutputFile>(Opened{}, "standard output", file, true);
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<OutputFile>(Opened{}, path, file, false);
}

OutputFile::OutputFile(Opened, std::string path, std::FILE* file, bool stream)
    : path_(std::move(path)), file_(file), stream_(stream) {}

OutputFile::~OutputFile() { close(); }

void OutputFile::fail(const char* what) {
  if (stream_ && errno == EPIPE) readerGone_ = true;
  if (error_.empty()) error_ = std::string(what) + " " + path_ + ": " + std::strerror(errno);
}

bool OutputFile::write(std::span<const uint8_t> bytes) {
  if (!file_ || !error_.empty()) return false;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    fail("cannot write");
    return false;
  }
  return true;
}

bool OutputFile::writeAt(uint64_t offset, std::span<const uint8_t> bytes) {
  if (!file_ || !error_.empty()) return false;
  if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) {
    fail("cannot seek in");
    return false;
  }
  const bool ok = write(bytes);
  std::fseek(file_, 0, SEEK_END);
  return ok;
}

bool OutputFile::close() {
  if (!file_) return error_.empty();
  if (std::fclose(file_) != 0) fail("cannot write");
  file_ = nullptr;
  return error_.empty();
}

namespace {

constexpr size_t kWavHeaderSize = 44;
constexpr int32_t kDefaultRate = 48000;

using WavHeader = std::array<uint8_t, kWavHeaderSize>;

void put(WavHeader& h, size_t at, uint32_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) h[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

WavHeader wavHeader(int32_t rate, uint64_t dataBytes) {
  // The size fields are 32-bit: a longer recording says the largest size,
  // which players read as "to the end of the file".
  const uint32_t data = dataBytes > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu - 36 : uint32_t(dataBytes);
  WavHeader h{};
  std::memcpy(&h[0], "RIFF", 4);
  put(h, 4, 36 + data, 4);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  put(h, 16, 16, 4);  // format chunk size
  put(h, 20, 1, 2);   // PCM
  put(h, 22, 2, 2);   // channels
  put(h, 24, static_cast<uint32_t>(rate), 4);
  put(h, 28, static_cast<uint32_t>(rate) * 4, 4);  // bytes per second
  put(h, 32, 4, 2);                                // bytes per frame
  put(h, 34, 16, 2);                               // bits per sample
  std::memcpy(&h[36], "data", 4);
  put(h, 40, data, 4);
  return h;
}

// The sizes that stand for "unknown": the data runs to the end of the file.
constexpr uint64_t kUnknownDataBytes = 0xFFFFFFFFull;

}  // namespace

WavWriter::WavWriter(std::unique_ptr<OutputFile> file) : file_(std::move(file)) {
  if (!file_->stream()) file_->write(wavHeader(kDefaultRate, 0));
}

void WavWriter::writeStreamHeader(int32_t rate) {
  file_->write(wavHeader(rate, kUnknownDataBytes));
}

void WavWriter::append(int32_t sampleRate, std::span<const uint8_t> frames) {
  if (sampleRate_ == 0) {
    sampleRate_ = sampleRate;
    if (file_->stream()) writeStreamHeader(sampleRate);
  } else if (sampleRate != sampleRate_) {
    ++rateChanges_;
  }
  if (file_->write(frames)) dataBytes_ += frames.size();
}

bool WavWriter::finish() {
  if (!file_->stream()) {
    file_->writeAt(0, wavHeader(sampleRate_ ? sampleRate_ : kDefaultRate, dataBytes_));
  } else if (sampleRate_ == 0) {
    writeStreamHeader(kDefaultRate);  // a file without samples is still a WAV file
  }
  return file_->close();
}

}  // namespace sky::host
