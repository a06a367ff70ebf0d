/*
 * Decodes a framed stream from a file or standard input and prints a description of each message.
 * Each chunk read goes through one SkfStreamReader, which hands back the messages it completed,
 * and these are printed before the next read. A broken stream ends the dump, while a payload that
 * does not decode only changes the exit code.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>

#include "host/command_line.h"
#include "host/helper_process.h"
#include "host/host_commands.h"
#include "host/message_description.h"
#include "host/skf_stream_reader.h"

namespace sky::host {

const char* const kDumpHelp = R"(usage: skylantern-host dump [--hex N] [FILE]

Reads a framed SKF1 stream from FILE (standard input when FILE is "-" or not
given) and prints one line per message: its offset, its type, its payload
length and what the payload holds (the key-frame flag and the NAL units with
their sizes; the audio header and frame count; the text). A broken stream
ends the dump with the reason and the byte offset on standard error.

options:
  --hex N           under each line, the message's bytes in hex: the 9 header
                    bytes, "|", then the first N payload bytes

output:
  0 info 14 "READY 1280x720"
  23 notice 0
  32 video 1100 key SPS:25 PPS:4 IDR:1068
  1141 video 312 delta non-IDR:306
  1462 audio 1928 48000Hz 2ch 16bit 480 frames

output with --hex 4:
  0 info 14 "READY 1280x720"
      53 4b 46 31 03 00 00 00 0e | 52 45 41 44 ...
  23 notice 0
      53 4b 46 31 02 00 00 00 00

exit code: 0 every message was well-formed; 1 the stream broke or a payload
           did not decode; 2 bad options, or FILE could not be read

examples:
  skylantern-host capture --duration 5 --raw run.skf -- 1 1280 720 30 4000000
  skylantern-host dump run.skf
  skylantern-host dump --hex 16 run.skf
  SkylanternCapture cursor < /dev/null | skylantern-host dump
)";

namespace {

constexpr OptionDefinition kOptions[] = {{"hex", true}, {"help", false}};
constexpr size_t kChunk = 64 * 1024;

// Digits only, as a byte count.
std::optional<size_t> parseCount(const std::string& text) {
  size_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars accepts no sign or leading space for an unsigned type and reports overflow as an
  // error. It stops at the first non-digit, so "12x" is caught by comparing the stop position with
  // the end.
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || at != end) return std::nullopt;
  return value;
}

}  // namespace

int runDumpCommand(std::span<const std::string> args) {
  int exitCode = kExitOk;
  const auto line = readCommandLine("dump", args, kOptions, kDumpHelp, exitCode);
  if (!line) return exitCode;
  if (line->positional.size() > 1) {
    return usageError("dump", "one file at most, not " + std::to_string(line->positional.size()));
  }
  // Absent means no hex line; a value of 0 still prints one, holding just the header bytes.
  std::optional<size_t> hexPayloadBytes;
  if (const auto hex = line->value("hex")) {
    hexPayloadBytes = parseCount(*hex);
    if (!hexPayloadBytes)
      return usageError("dump", "--hex wants a number of bytes, not \"" + *hex + "\"");
  }
  const std::string path = line->positional.empty() ? "-" : line->positional[0];
  // Owns just a file opened here and closes it on every return. It stays empty for standard input,
  // which fd merely borrows.
  UniqueFd file;
  int fd = STDIN_FILENO;
  if (path != "-") {
    file = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
      return usageError("dump", "cannot read " + path + ": " + std::strerror(errno));
    fd = file.get();
  }

  SkfStreamReader reader;
  std::vector<SkfMessage> messages;
  std::vector<uint8_t> buffer(kChunk);
  bool allValid = true;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A signal interrupted the read before any data arrived, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::fprintf(stderr, "skylantern-host dump: cannot read %s: %s\n", path.c_str(),
                   std::strerror(errno));
      return kExitFailed;
    }
    messages.clear();
    // A read of 0 bytes is the end of the input; finish() then decides whether the stream may end
    // at this point, and the message list stays empty.
    const bool intact =
        n == 0 ? reader.finish() : reader.feed({buffer.data(), static_cast<size_t>(n)}, messages);
    // Printed before the intact check, so messages completed ahead of a break in the same chunk
    // still appear.
    for (const SkfMessage& m : messages) {
      const MessageDescription d = describeMessage(m);
      // Once false it stays false, so one bad payload gives exit code 1 though later messages are
      // still printed.
      allValid = allValid && d.valid;
      std::printf("%s\n", d.line.c_str());
      if (hexPayloadBytes) std::printf("    %s\n", hexBytes(m, *hexPayloadBytes).c_str());
    }
    if (!intact) {
      // Standard output is flushed first so that the dumped lines precede the reason when both
      // streams go to the same place.
      std::fflush(stdout);
      std::fprintf(stderr, "skylantern-host dump: %s\n", reader.error().c_str());
      return kExitFailed;
    }
    if (n == 0) break;
  }
  return allValid ? kExitOk : kExitFailed;
}

}  // namespace sky::host
