/*
 * Runs the clipboard commands on a FakePasteboard, so no display and no other application is
 * needed. A case fills `contents`, runs one command and compares what it prints or returns; many
 * also compare `calls()`, the log of what the command asked of the pasteboard. That log tells a
 * write of empty text from no write at all. What the setters are given is trimmed or split,
 * decoded from base64 and checked as UTF-8, and the two string helpers behind this have tables of
 * their own at the end.
 */
#include "desktop/clipboard_commands.h"

#include <gtest/gtest.h>

#include <set>

#include "desktop/base64_line.h"
#include "fakes/fake_pasteboard.h"

namespace sky {
namespace {

using Calls = std::vector<std::string>;
using Paths = std::vector<std::string>;

// "é" composed (U+00E9) and decomposed (e, U+0301); "한" as one syllable and
// as three conjoining jamo.
const std::string kComposed = "/tmp/caf\u00e9";
const std::string kDecomposed = "/tmp/cafe\u0301";
const std::string kHangulSyllable = "/tmp/\ud55c";
const std::string kHangulJamo = "/tmp/\u1112\u1161\u11ab";

// 4294967295 is the largest unsigned 32-bit value, so a count narrowed to a signed 32-bit integer
// on its way out would fail here.
TEST(ClipboardCommandsTest, ClipChangePrintsTheCountInDecimal) {
  for (int64_t count : {int64_t{0}, int64_t{7}, int64_t{4294967295}}) {
    FakePasteboard board;
    board.contents.changeCount = count;
    EXPECT_EQ(clipChangeOutput(board), std::to_string(count) + "\n");
  }
}

TEST(ClipboardCommandsTest, ClipTextPrintsOneBase64LineAndAnEmptyLineForNoText) {
  // No text and empty text print the same bare line feed, so a reader of the output can't tell
  // them apart. A line feed inside the text is encoded with it: the three bytes of "hi\n" become
  // the four characters aGkK, and only the last line feed ends the output line.
  const struct {
    std::optional<std::string> text;
    std::string out;
  } cases[] = {
      {.text = std::nullopt, .out = "\n"},
      {.text = "", .out = "\n"},
      {.text = "hi\n", .out = "aGkK\n"},
      {.text = "\ud55c\uae00", .out = "7ZWc6riA\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    FakePasteboard board;
    board.contents.text = c.text;
    EXPECT_EQ(clipTextOutput(board), c.out);
    // One read of the text is all the command may ask for; a second one would show up in the log.
    EXPECT_EQ(board.calls(), Calls{"text"});
  }
}

TEST(ClipboardCommandsTest, ClipSetTextDecodesTheTrimmedValueOrLeavesThePasteboardAlone) {
  const Calls setHi = {"setText hi"};
  // The trailing space belongs to the log entry: the call was made with empty text. An empty
  // `Calls` means that no call was made.
  const Calls setEmpty = {"setText "};
  // White space, Unicode's included, goes from both ends only; the rest must be padded base64 that
  // decodes to valid UTF-8. So "aGk=\n" sets "hi", while "/w==" is good base64 for the byte FF and
  // still fails. The surrogate row encodes ED A0 80, which would be U+D800 and is not valid UTF-8.
  // Input that trims to nothing is valid and sets empty text.
  const struct {
    const char* name;
    std::string input;
    ClipSetTextExit exit;
    Calls calls;
  } cases[] = {
      {.name = "value and LF", .input = "aGk=\n", .exit = kClipSetTextDone, .calls = setHi},
      {.name = "ASCII space around",
       .input = " \t\v\f aGk= \r\n",
       .exit = kClipSetTextDone,
       .calls = setHi},
      {.name = "Unicode space and breaks around",
       .input = "\u3000\u0085\u00a0aGk=\u2028\u2029\u202f",
       .exit = kClipSetTextDone,
       .calls = setHi},
      {.name = "empty", .input = "", .exit = kClipSetTextDone, .calls = setEmpty},
      {.name = "all white space",
       .input = " \r\n\t\u2003",
       .exit = kClipSetTextDone,
       .calls = setEmpty},
      {.name = "space inside", .input = "aG k=\n", .exit = kClipSetTextInvalidInput, .calls = {}},
      {.name = "LF inside", .input = "aGk=\naGk=\n", .exit = kClipSetTextInvalidInput, .calls = {}},
      {.name = "zero-width space is not white space",
       .input = "aGk=\u200b",
       .exit = kClipSetTextInvalidInput,
       .calls = {}},
      {.name = "BOM is not white space",
       .input = "\ufeffaGk=",
       .exit = kClipSetTextInvalidInput,
       .calls = {}},
      {.name = "control U+001C is not white space",
       .input = "aGk=\x1c",
       .exit = kClipSetTextInvalidInput,
       .calls = {}},
      {.name = "missing padding", .input = "aGk", .exit = kClipSetTextInvalidInput, .calls = {}},
      {.name = "input not UTF-8",
       .input = "aGk=\n\xff",
       .exit = kClipSetTextInvalidInput,
       .calls = {}},
      {.name = "decoded bytes not UTF-8",
       .input = "/w==",
       .exit = kClipSetTextInvalidInput,
       .calls = {}},
      {.name = "decoded surrogate",
       .input = encodeBase64("\xed\xa0\x80"),
       .exit = kClipSetTextInvalidInput,
       .calls = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePasteboard board;
    board.contents.text = "before";
    // The rows are const, so the command gets a modifiable copy of the input.
    std::string input = c.input;
    EXPECT_EQ(clipSetText(board, input), c.exit);
    // For invalid input the expected log is empty, so the decision has to fall before the
    // pasteboard is touched.
    EXPECT_EQ(board.calls(), c.calls);
  }
}

// Unlike invalid input, a refusal comes after the write was tried: the log holds the call, and the
// old text "before" is gone rather than restored.
TEST(ClipboardCommandsTest, ClipSetTextRefusedLeavesThePasteboardCleared) {
  FakePasteboard board;
  board.contents.text = "before";
  board.refusesText = true;
  std::string input = "aGk=\n";
  EXPECT_EQ(clipSetText(board, input), kClipSetTextRefused);
  EXPECT_EQ(board.calls(), (Calls{"setText hi"}));
  EXPECT_EQ(board.contents.text, std::nullopt);
}

// Names the element type, so that a braced list can mix strings with nullopt, which stands for an
// entry that is not a string.
std::vector<std::optional<std::string>> names(
    std::initializer_list<std::optional<std::string>> items) {
  return items;
}
// Wrapped in an optional to fit the URL lists, where nullopt stands for an entry that is not a
// URL.
std::optional<PasteboardUrl> file(std::string path) { return PasteboardUrl{true, std::move(path)}; }

TEST(ClipboardCommandsTest, ClipFilesTakesTheFileNameListFirstAndEachPathOnce) {
  using Urls = std::vector<std::optional<PasteboardUrl>>;
  // Names come first in their own order, then those URLs whose path has not been met: names /b, /a
  // and URLs /a, /c, /b give /b, /a, /c. Canonically equivalent spellings count as one path, and
  // the spelling met first is returned unchanged. One entry of the wrong kind discards its whole
  // list but not the other list, whereas an empty string, an empty path or a non-file URL costs
  // only itself.
  const struct {
    const char* name;
    std::optional<std::vector<std::optional<std::string>>> nameList;
    std::optional<Urls> urls;
    Paths paths;
  } cases[] = {
      {.name = "neither form", .paths = {}},
      {.name = "same two files in both forms",
       .nameList = names({"/b", "/a"}),
       .urls = Urls{file("/a"), file("/b")},
       .paths = {"/b", "/a"}},
      {.name = "a third file from the URLs comes last",
       .nameList = names({"/b", "/a"}),
       .urls = Urls{file("/a"), file("/c"), file("/b")},
       .paths = {"/b", "/a", "/c"}},
      {.name = "URLs alone",
       .urls = Urls{file("/a"), file("/a"), file("/b")},
       .paths = {"/a", "/b"}},
      {.name = "composed spelling met first is kept",
       .nameList = names({kComposed}),
       .urls = Urls{file(kDecomposed)},
       .paths = {kComposed}},
      {.name = "decomposed spelling met first is kept",
       .nameList = names({kDecomposed, kComposed}),
       .paths = {kDecomposed}},
      {.name = "Hangul syllable and jamo are one name",
       .urls = Urls{file(kHangulJamo), file(kHangulSyllable)},
       .paths = {kHangulJamo}},
      {.name = "different names stay apart",
       .nameList = names({"/tmp/cafe", kComposed}),
       .paths = {"/tmp/cafe", kComposed}},
      {.name = "empty strings skipped", .nameList = names({"", "/a", ""}), .paths = {"/a"}},
      {.name = "non-file URLs and empty paths skipped",
       .urls = Urls{PasteboardUrl{false, "/web"}, file(""), file("/a")},
       .paths = {"/a"}},
      {.name = "file-name list with a non-string is ignored whole",
       .nameList = names({"/a", std::nullopt}),
       .urls = Urls{file("/b")},
       .paths = {"/b"}},
      {.name = "URL list with a non-URL is ignored whole",
       .nameList = names({"/a"}),
       .urls = Urls{file("/b"), std::nullopt},
       .paths = {"/a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePasteboard board;
    board.contents.fileNames = c.nameList;
    board.contents.fileUrls = c.urls;
    EXPECT_EQ(pastedFilePaths(board), c.paths);
    // Both forms are read in this order in every case, even when the name list already holds all
    // the files.
    EXPECT_EQ(board.calls(), (Calls{"fileNames", "fileUrls"}));
  }
}

TEST(ClipboardCommandsTest, ClipFilesPrintsOneBase64LinePerPath) {
  FakePasteboard board;
  // No files print nothing at all, unlike missing text, which prints an empty line.
  EXPECT_EQ(clipFilesOutput(board), "");
  board.contents.fileNames = names({"/a b", "/\ud55c"});
  // The second path is the bytes 2F ED 95 9C; its code contains a plus sign, so the standard
  // base64 alphabet is expected, not the URL-safe one.
  EXPECT_EQ(clipFilesOutput(board), "L2EgYg==\nL+2VnA==\n");
}

TEST(ClipboardCommandsTest, ClipSetFilesWritesTheExistingPathsInBothFormsInOrder) {
  const std::set<std::string> onDisk = {"/e", "/f", kComposed};
  // Stands in for the disk and compares bytes exactly, so the decomposed spelling of a name stored
  // composed does not exist here.
  const FileExistsFn exists = [&](const std::string& path) { return onDisk.contains(path); };
  const std::string e = encodeBase64("/e"), f = encodeBase64("/f");
  // The log joins the paths of one call with spaces; a single entry therefore also shows that all
  // paths went out in one write.
  const auto writes = [](const std::string& paths) { return Calls{"setFileList " + paths}; };
  // A line that is not base64, not UTF-8 once decoded, or not an existing path is dropped alone,
  // but a stray byte FF in the raw input voids all of it. A CR LF pair does not split: two good
  // lines joined by one form a single piece that fails to decode. In the row with "\r\n\n" the
  // last LF does split, so /f survives while /e keeps its CR LF and is lost. With no path left
  // there is no call, and the pasteboard keeps what it had.
  const struct {
    const char* name;
    std::string input;
    Calls calls;
  } cases[] = {
      {.name = "good, not base64, missing",
       .input = e + "\nnot base64\n" + encodeBase64("/missing") + "\n",
       .calls = writes("/e")},
      {.name = "order and duplicates kept",
       .input = f + "\n" + e + "\n" + f,
       .calls = writes("/f /e /f")},
      {.name = "empty lines dropped", .input = "\n\n" + e + "\n\n", .calls = writes("/e")},
      {.name = "no canonical folding when writing",
       .input = encodeBase64(kDecomposed),
       .calls = {}},
      {.name = "composed name on disk",
       .input = encodeBase64(kComposed),
       .calls = writes(kComposed)},
      {.name = "no trimming", .input = " " + e + "\n" + f + " \n" + e + "\t", .calls = {}},
      {.name = "CR LF does not split", .input = e + "\r\n" + f + "\r\n", .calls = {}},
      {.name = "a bare CR does not split", .input = e + "\r" + f, .calls = {}},
      {.name = "LF after a CR LF pair splits", .input = e + "\r\n\n" + f, .calls = writes("/f")},
      {.name = "input not UTF-8 counts as empty", .input = e + "\n\xff\n" + f, .calls = {}},
      {.name = "decoded bytes not UTF-8",
       .input = encodeBase64("/e\xff") + "\n" + f,
       .calls = writes("/f")},
      {.name = "empty input", .input = "", .calls = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePasteboard board;
    board.contents.changeCount = 5;
    clipSetFiles(board, c.input, exists);
    EXPECT_EQ(board.calls(), c.calls);
  }
}

TEST(ClipboardCommandsTest, SplitAtLineFeedsKeepsCarriageReturnLineFeedPairsWhole) {
  using Pieces = std::vector<std::string_view>;
  // Only an LF without a CR right before it splits, and empty pieces are dropped. "a\n\r\nb"
  // splits at the first LF and leaves the pair at the head of the second piece.
  const struct {
    const char* text;
    Pieces pieces;
  } cases[] = {
      {.text = "a\nb", .pieces = {"a", "b"}},
      {.text = "\na\n\nb\n", .pieces = {"a", "b"}},
      {.text = "a\r\nb", .pieces = {"a\r\nb"}},
      {.text = "a\r\r\nb", .pieces = {"a\r\r\nb"}},
      {.text = "a\n\r\nb", .pieces = {"a", "\r\nb"}},
      {.text = "\r\n", .pieces = {"\r\n"}},
      {.text = "\n\n", .pieces = {}},
      {.text = "", .pieces = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(splitAtLineFeeds(c.text), c.pieces);
  }
}

TEST(ClipboardCommandsTest, TrimTouchesOnlyTheEnds) {
  const struct {
    const char* text;
    const char* trimmed;
  } cases[] = {
      {.text = "  a \n b  ", .trimmed = "a \n b"},
      {.text = "\u00a0\u2007x\u3000", .trimmed = "x"},
      {.text = "\u2028\u0085x\u2029\r", .trimmed = "x"},
      {.text = "\u180ex", .trimmed = "\u180ex"},  // Mongolian vowel separator: Cf, not Zs
      {.text = "x\u0301 ", .trimmed = "x\u0301"},
      {.text = " \u200b ", .trimmed = "\u200b"},
      {.text = "\t\n\v\f\r ", .trimmed = ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trimWhitespaceAndNewlines(c.text), c.trimmed);
  }
}

}  // namespace
}  // namespace sky
