/*
 * Runs the clipboard jobs against a pasteboard: readers turn its change count, text or file paths
 * into output lines, and setters decode base64 input and store the result. Setters decode and
 * check before they write, so input with nothing usable leaves the pasteboard untouched. Pasted
 * paths from two lists pass through one set keyed on a normalised spelling, which drops repeats
 * across both. The trimming and splitting helpers return views, so the bytes they were given must
 * outlive the results.
 */
#include "desktop/clipboard_commands.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "desktop/base64_line.h"

namespace sky {
namespace {

bool isWhitespaceOrNewline(UChar32 c) {
  // These are control characters, not separators, so the category switch below would miss them.
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  switch (u_charType(c)) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

// The decomposed form of a valid UTF-8 path; other bytes stand for
// themselves behind a 0xFF, which no UTF-8 text holds.
std::string canonicalKey(std::string_view path) {
  if (!isValidUtf8(path)) return "\xff" + std::string(path);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  // Without a normaliser the path is its own key, and only identical spellings count as equal.
  if (U_FAILURE(status)) return std::string(path);
  icu::UnicodeString decomposed =
      nfd->normalize(icu::UnicodeString::fromUTF8(
                         icu::StringPiece(path.data(), static_cast<int32_t>(path.size()))),
                     status);
  if (U_FAILURE(status)) return std::string(path);
  std::string key;
  decomposed.toUTF8String(key);
  return key;
}

// An empty list passes too; the loops that follow then take nothing from it.
template <typename T>
bool allPresent(const std::vector<std::optional<T>>& items) {
  return std::all_of(items.begin(), items.end(), [](const auto& item) { return item.has_value(); });
}

}  // namespace

std::string clipChangeOutput(Pasteboard& board) {
  return std::to_string(board.changeCount()) + '\n';
}

std::string clipTextOutput(Pasteboard& board) {
  std::string out;
  writeClipTextOutput(board, [&](std::string_view piece) { out += piece; });
  return out;
}

void writeClipTextOutput(Pasteboard& board, const std::function<void(std::string_view)>& out) {
  writeBase64Line(board.text().value_or(""), out);
}

ClipSetTextExit clipSetText(Pasteboard& board, std::span<char> input,
                            const std::function<void(size_t)>& decoded) {
  const std::string_view whole(input.data(), input.size());
  // Trimming steps over whole characters and needs valid UTF-8, so this check comes first. It also
  // refuses lengths beyond int32_t, which the trimming casts to.
  if (!isValidUtf8(whole)) return kClipSetTextInvalidInput;
  // The text takes the place of its base64, from the input's first byte.
  auto size = decodeBase64Into(trimWhitespaceAndNewlines(whole), input.data());
  // From here on the input's base64 may be overwritten, even when decoding failed. The view covers
  // the input's first bytes, so `decoded` may release only memory behind them.
  const std::string_view text(input.data(), size.value_or(0));
  if (!size || !isValidUtf8(text)) return kClipSetTextInvalidInput;
  if (decoded) decoded(text.size());
  return board.setText(text) ? kClipSetTextDone : kClipSetTextRefused;
}

std::vector<std::string> pastedFilePaths(Pasteboard& board) {
  std::vector<std::string> paths;
  CanonicalPathSet taken;
  auto take = [&](const std::string& path) {
    // The first spelling met is the one returned: a name listed decomposed among the file names
    // and composed among the URLs comes out once, decomposed.
    if (!path.empty() && taken.insert(path)) paths.push_back(path);
  };
  // A list with one element of the wrong kind is not used at all.
  if (auto names = board.fileNames(); names && allPresent(*names)) {
    for (const auto& path : *names) take(*path);
  }
  if (auto urls = board.fileUrls(); urls && allPresent(*urls)) {
    // A URL that is not a file is skipped by itself, while a missing element above rules out the
    // whole list.
    for (const auto& url : *urls)
      if (url->isFileURL) take(url->path);
  }
  return paths;
}

std::string clipFilesOutput(Pasteboard& board) {
  std::string out;
  for (const auto& path : pastedFilePaths(board)) out += base64Line(path);
  return out;
}

void clipSetFiles(Pasteboard& board, std::string_view input, const FileExistsFn& exists) {
  // Input that is not UTF-8 as a whole counts as empty, so even its well-formed lines are not
  // used.
  if (!isValidUtf8(input)) input = {};
  std::vector<std::string> paths;
  for (std::string_view piece : splitAtLineFeeds(input)) {
    auto path = decodeBase64Utf8(piece);
    if (path && exists(*path)) paths.push_back(std::move(*path));
  }
  if (!paths.empty()) board.setFileList(paths);
}

std::string_view trimWhitespaceAndNewlines(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t begin = 0;
  while (begin < length) {
    // `next` is a trial position; `begin` follows only once the character proves to be white
    // space, so the first one to keep is not lost.
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (!isWhitespaceOrNewline(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    // Steps back one character but not past `begin`. When everything was white space, `begin`
    // already equals `end` and this loop does not run.
    U8_PREV(s, begin, previous, c);
    if (!isWhitespaceOrNewline(c)) break;
    end = previous;
  }
  return utf8.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

std::vector<std::string_view> splitAtLineFeeds(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  auto cut = [&](size_t end) {
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    // For "a", CR, LF, "b", LF, LF, "c" the first line feed does not cut and the third leaves an
    // empty piece, so the result is "a CR LF b" and "c".
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) cut(i);
  }
  // Takes the last piece, which need not end in a line feed.
  cut(text.size());
  return pieces;
}

bool CanonicalPathSet::insert(std::string_view path) {
  // An "é" written as U+00E9 and one written as "e" with U+0301 give the same key, so the second
  // insert returns false.
  return keys_.insert(canonicalKey(path)).second;
}

}  // namespace sky
