/*
 * Pins down how parseControlLine turns the bytes of one input line into a Command. Each test holds
 * a table of lines with the command expected for each, and a loop parses every row on its own, so
 * rows share no state and their order is free. The first table covers tokens, line endings and
 * numbers, the second Unicode equivalence and malformed UTF-8. A line that is not understood is
 * expected to give the empty command rather than an error.
 */
#include "channel/control_input.h"

#include <gtest/gtest.h>

#include <string>

namespace sky {
namespace {

// One row of a table. The name is there for the trace, so that a failure says which line was
// parsed even when its bytes do not print.
struct LineCase {
  const char* name;
  // A std::string, since a line may hold a NUL. The NUL row passes its length of 3: without it the
  // literal would end after the E, and the row would test a plain "E", which is a command.
  std::string line;
  Command expected;
};

// A line that is ignored must compare equal to a default-constructed Command, so changing those
// defaults changes what these rows demand.
Command none() { return {}; }
Command encode() { return {.kind = CommandKind::kEncode}; }
// The number is expected exactly as written, without clamping: "B 1000" gives 1000 and "B -1"
// gives -1. Limits on the bitrate are not the parser's work.
Command bitrate(int64_t n) { return {.kind = CommandKind::kSetBitrate, .bitrate = n}; }

// Every line the host might send, as bytes, with the line feed it is read with.
TEST(ControlInputTest, LinesBecomeCommands) {
  // One CR is dropped, and only directly before the line feed: "E\r\r\n" leaves "E\r", which is
  // not E. Only spaces separate tokens, and a run of them counts as one. A number must fit
  // int64_t: 9223372036854775807 is taken, while one more makes the whole line no command instead
  // of wrapping or saturating.
  const LineCase cases[] = {
      {.name = "E", .line = "E\n", .expected = encode()},
      {.name = "spaces around", .line = "  E  \n", .expected = encode()},
      {.name = "further tokens ignored", .line = "E x y\n", .expected = encode()},
      {.name = "lower case", .line = "e\n", .expected = none()},
      {.name = "doubled", .line = "EE\n", .expected = none()},
      {.name = "letter and digit", .line = "E1\n", .expected = none()},
      {.name = "word", .line = "Quit\n", .expected = none()},
      {.name = "empty", .line = "\n", .expected = none()},
      {.name = "spaces only", .line = "   \n", .expected = none()},
      {.name = "CR LF", .line = "E\r\n", .expected = encode()},
      {.name = "CR LF alone", .line = "\r\n", .expected = none()},
      {.name = "two CRs: one stays", .line = "E\r\r\n", .expected = none()},
      {.name = "CR inside", .line = "E\rx\n", .expected = none()},
      {.name = "CR at the end of input stays", .line = "E\r", .expected = none()},
      {.name = "no line feed", .line = "E", .expected = encode()},
      {.name = "tab is part of the token", .line = "E\t\n", .expected = none()},
      {.name = "tab is no separator", .line = "B\t800000\n", .expected = none()},
      {.name = "S", .line = "S\n", .expected = {.kind = CommandKind::kSkip}},
      {.name = "K", .line = "K\n", .expected = {.kind = CommandKind::kRequestKey}},
      {.name = "Q", .line = "Q\n", .expected = {.kind = CommandKind::kStop}},
      {.name = "B", .line = "B 800000\n", .expected = bitrate(800000)},
      {.name = "B two spaces", .line = "B  800000\n", .expected = bitrate(800000)},
      {.name = "B plus", .line = "B +800000\n", .expected = bitrate(800000)},
      {.name = "B third token ignored", .line = "B 800000 x\n", .expected = bitrate(800000)},
      {.name = "B below the floor", .line = "B 1000\n", .expected = bitrate(1000)},
      {.name = "B negative", .line = "B -1\n", .expected = bitrate(-1)},
      {.name = "B largest", .line = "B 9223372036854775807\n", .expected = bitrate(INT64_MAX)},
      {.name = "B smallest", .line = "B -9223372036854775808\n", .expected = bitrate(INT64_MIN)},
      {.name = "B alone", .line = "B\n", .expected = none()},
      {.name = "B word", .line = "B x\n", .expected = none()},
      {.name = "B exponent", .line = "B 8e5\n", .expected = none()},
      {.name = "B hex", .line = "B 0x10\n", .expected = none()},
      {.name = "B sign only", .line = "B -\n", .expected = none()},
      {.name = "B beyond 64 bits", .line = "B 99999999999999999999\n", .expected = none()},
      {.name = "B one past the largest", .line = "B 9223372036854775808\n", .expected = none()},
      {.name = "NUL is a character", .line = std::string("E\0\n", 3), .expected = none()},
  };
  for (const LineCase& c : cases) {
    // Both tables run in a loop, so the line of the failed check alone would not tell the rows
    // apart.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseControlLine(c.line), c.expected);
  }
}

// Lines with bytes beyond ASCII: the Unicode rules decide.
TEST(ControlInputTest, UnicodeLinesFollowGraphemeClustersAndCanonicalEquivalence) {
  const LineCase cases[] = {
      {.name = "KELVIN SIGN is K",
       .line = "\u212A\n",
       .expected = {.kind = CommandKind::kRequestKey}},
      {.name = "KELVIN SIGN with an argument",
       .line = "  \u212A x\n",
       .expected = {.kind = CommandKind::kRequestKey}},
      {.name = "K with a combining acute", .line = "K\u0301\n", .expected = none()},
      {.name = "E with a combining acute", .line = "E\u0301\n", .expected = none()},
      {.name = "precomposed E acute", .line = "\u00C9\n", .expected = none()},
      {.name = "fullwidth E is only compatible", .line = "\uFF25\n", .expected = none()},
      {.name = "space + combining mark joins", .line = "E \u0301x\n", .expected = none()},
      {.name = "space + combining mark in B", .line = "B \u0301800000\n", .expected = none()},
      {.name = "space + combining mark, then a separator",
       .line = "E \u0301 x\n",
       .expected = none()},
      {.name = "no-break space is no separator", .line = "B\u00A0800000\n", .expected = none()},
      {.name = "ideographic space is no separator", .line = "E\u3000\n", .expected = none()},
      {.name = "further token beyond ASCII", .line = "E \u00E9\n", .expected = encode()},
      {.name = "B with a third token beyond ASCII",
       .line = "B 800000 \u00E9\n",
       .expected = bitrate(800000)},
      {.name = "B number beyond ASCII digits", .line = "B \u0668\n", .expected = none()},
      {.name = "first token beyond ASCII", .line = "\u00E9 E\n", .expected = none()},
      {.name = "CR LF with a token beyond ASCII",
       .line = "Q \u00E9\r\n",
       .expected = {.kind = CommandKind::kStop}},
      {.name = "invalid byte after E", .line = "E \xFF\n", .expected = encode()},
      {.name = "invalid byte joined to E", .line = "E\xFF\n", .expected = none()},
      {.name = "invalid byte before E",
       .line = "\xFF"
               "E\n",
       .expected = none()},
      {.name = "truncated sequence after Q",
       .line = "Q \xC3\n",
       .expected = {.kind = CommandKind::kStop}},
      {.name = "encoded surrogate is ill-formed", .line = "\xED\xA0\x80 E\n", .expected = none()},
      {.name = "invalid byte inside the number", .line = "B 8\xFF\n", .expected = none()},
      {.name = "overlong space is no separator", .line = "E\xC0\xA0x\n", .expected = none()},
      {.name = "invalid bytes only", .line = "\xFE\xFF\n", .expected = none()},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT, so one wrong row does not hide the results of the rows after it.
    EXPECT_EQ(parseControlLine(c.line), c.expected);
  }
}

}  // namespace
}  // namespace sky
