// The host's line parser on any bytes. For ASCII text the fast reading must
// give what the ICU reading gives; for any text parsing must end, and a
// command must be one the table knows.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "channel/control_input.h"
#include "fuzz_check.h"

using sky::Command;
using sky::CommandKind;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Command command = sky::parseControlLine(bytes);
  FUZZ_CHECK(command.kind == CommandKind::kSetBitrate || command.bitrate == 0,
             "a bit rate on a command that takes none");

  bool ascii = true;
  for (unsigned char c : bytes) ascii = ascii && c < 0x80;
  if (ascii) {
    // A text as parseControlLine hands it on: no line feed at its end.
    std::string_view text = bytes;
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    FUZZ_CHECK(sky::parseAsciiControlText(text) == sky::parseControlTextWithIcu(text),
               "the ASCII and ICU readings disagree");
  }
  return 0;
}
