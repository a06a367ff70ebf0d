// The input thread's line reader over any input, cut into reads of any size,
// with interrupted reads and an optional read error at the end. It must give
// exactly the lines a plain split gives, less those too long to be commands.
//
// Input: byte 0 chooses how the input ends (bit 0: a read error instead of
// the end of input); bytes 1 and 2 seed the read sizes; the rest is the input.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "channel/control_input_loop.h"
#include "fuzz_check.h"

using sky::FdLineReader;

namespace {

// The lines of `input` as the reader must return them.
std::vector<std::string> expectedLines(std::string_view input, bool endsInError) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t lf = input.find('\n', start);
    if (lf == std::string_view::npos) break;
    if (lf - start <= FdLineReader::kMaxLineBytes)
      lines.emplace_back(input.substr(start, lf + 1 - start));
    start = lf + 1;
  }
  // A read error ends the input, and the unfinished line with it.
  if (!endsInError && start < input.size() && input.size() - start <= FdLineReader::kMaxLineBytes)
    lines.emplace_back(input.substr(start));
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const bool endsInError = data[0] & 1;
  uint32_t state = (uint32_t{data[1]} << 8 | data[2]) + 1;
  const std::string_view input(reinterpret_cast<const char*>(data + 3), size - 3);

  size_t at = 0;
  bool failed = false;
  FdLineReader reader([&](char* buffer, size_t room) -> ssize_t {
    FUZZ_CHECK(!failed, "read again after an error");
    state = state * 1103515245u + 12345u;  // a small generator: sizes from the input's seed
    const uint32_t pick = state >> 16;
    if (pick % 7 == 0) {
      errno = EINTR;
      return -1;
    }
    if (at == input.size()) {
      if (!endsInError) return 0;
      failed = true;
      errno = EIO;
      return -1;
    }
    const size_t sizes[] = {1, 2, 3, 7, 64, 4095, 4096, 4097, room};
    const size_t n = std::min({sizes[pick % std::size(sizes)], room, input.size() - at});
    std::memcpy(buffer, input.data() + at, n);
    at += n;
    return static_cast<ssize_t>(n);
  });

  std::vector<std::string> lines;
  while (auto line = reader.next()) lines.emplace_back(*line);
  FUZZ_CHECK(lines == expectedLines(input, endsInError), "the lines differ from a plain split");
  FUZZ_CHECK(!reader.next(), "a line after the end");
  return 0;
}
