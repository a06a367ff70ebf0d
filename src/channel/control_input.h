#pragma once
// The host's line commands of a capture run: one line of standard input in,
// one command value out. A pure function of the bytes.
//
//   parseControlLine("B 800000\n")  -> Command{CommandKind::kSetBitrate, 800000}
//   parseControlLine("e\n")         -> Command{CommandKind::kNone}
//
// The host cannot be trusted to send well-formed text: any bytes give a value.

#include <cstdint>
#include <string_view>

namespace sky {

enum class CommandKind { kNone, kEncode, kSkip, kRequestKey, kSetBitrate, kStop };

struct Command {
  CommandKind kind = CommandKind::kNone;
  int64_t bitrate = 0;  // kSetBitrate only; passed on unchecked (the encoder floors it)
  bool operator==(const Command&) const = default;
};

// `line` is the bytes of one line: up to and including its line feed, or the
// bytes before the end of input, which end without one. The line feed and a
// carriage return just before it are dropped; the rest is read as UTF-8 with
// U+FFFD for every ill-formed sequence, split into tokens at U+0020 characters
// (as grapheme clusters: a space that carries a combining mark joins its
// neighbours), and the first token is compared with the command words under
// canonical equivalence. `B` takes the second token as a signed 64-bit decimal.
Command parseControlLine(std::string_view line);

// The two readings of a line's text (its line feed and CR removed) that
// parseControlLine chooses between: the general one through ICU, and a fast
// one for ASCII text, which must give the same command for any ASCII text.
// Apart so that they can be checked against each other.
Command parseControlTextWithIcu(std::string_view text);
Command parseAsciiControlText(std::string_view text);  // `text` holds only ASCII

}  // namespace sky
