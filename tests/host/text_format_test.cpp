// The text forms of the host: JSON strings, plain decimals, command options.
#include <gtest/gtest.h>

#include "host/command_line.h"
#include "host/text_format.h"

namespace sky::host {
namespace {

// Checks the host's text helpers with inputs paired with exact results. The JSON cases cover
// escaping and the repair of bytes that are not UTF-8, the decimal cases the narrow number syntax,
// and the command line cases both the sorting of words and the reasons for refusal.
TEST(TextFormatTest, JsonStringsEscapeAndRepairTheirBytes) {
  // EF BF BD is U+FFFD, put in once per bad byte: the cut E2 82 gives two, the surrogate ED A0 80
  // three. Valid multi-byte characters pass unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"READY 1280x720", R"("READY 1280x720")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"l1\nl2\t\r\x01\x7f", R"("l1\nl2\t\r\u0001\u007f")"},
      {"\xED\x95\x9C\xEA\xB8\x80 \xF0\x9F\x98\x80",
       "\"\xED\x95\x9C\xEA\xB8\x80 \xF0\x9F\x98\x80\""},
      {"bad \xFF end", "\"bad \xEF\xBF\xBD end\""},
      {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"overlong \xC0\xAF", "\"overlong \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate \xED\xA0\x80", "\"surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(out);
    EXPECT_EQ(jsonString(in), out);
  }
}

TEST(TextFormatTest, PlainDecimalsHaveDigitsAndAPointOnly) {
  EXPECT_EQ(parsePlainDecimal("5"), 5.0);
  EXPECT_EQ(parsePlainDecimal("0.25"), 0.25);
  EXPECT_EQ(parsePlainDecimal(".5"), 0.5);
  // General parsers such as strtod accept several of these, so one can't simply stand in here.
  for (const char* bad : {"", "-1", "+1", "1e3", "inf", "nan", "1.2.3", "5s", " 5"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parsePlainDecimal(bad));
  }
}

TEST(CommandLineTest, OptionsValuesFlagsAndPositionalWords) {
  constexpr OptionDefinition definitions[] = {{"duration", true}, {"send", true}, {"help", false}};
  std::string error;
  // Only a double dash starts an option, so -5 is positional. A repeated option keeps its values
  // in order, and after a bare -- even --help is a plain word, so has("help") stays false.
  const std::vector<std::string> args = {"--duration", "5",          "1",  "-5",     "--send=2:K",
                                         "--send",     "3:B 300000", "--", "--help", "x"};
  const auto line = parseCommandLine(args, definitions, error);
  ASSERT_TRUE(line) << error;
  EXPECT_EQ(line->value("duration"), "5");
  EXPECT_EQ(line->values("send"), (std::vector<std::string>{"2:K", "3:B 300000"}));
  EXPECT_FALSE(line->has("help"));
  EXPECT_EQ(line->positional, (std::vector<std::string>{"1", "-5", "--help", "x"}));

  const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
      {{"--bogus", "1"}, "unknown option --bogus"},
      {{"--bogus=1"}, "unknown option --bogus"},
      {{"--duration"}, "option --duration needs a value"},
      {{"--help=yes"}, "option --help takes no value"},
  };
  for (const auto& [words, reason] : bad) {
    SCOPED_TRACE(reason);
    EXPECT_FALSE(parseCommandLine(words, definitions, error));
    EXPECT_EQ(error, reason);
  }
}

}  // namespace
}  // namespace sky::host
