#pragma once
// The clipboard jobs as functions of a pasteboard and of their whole input.
//
//   std::fputs(clipTextOutput(board).c_str(), stdout);   // one base64 line
//   int code = clipSetText(board, wholeStandardInput);   // 0, 2 or 3
//
// They print nothing themselves: the readers return their output (the text
// reader also hands it out in pieces, for a large text), the setters read
// nothing but the input they are given.

#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/pasteboard.h"

namespace sky {

// The change count in decimal and a line feed.
std::string clipChangeOutput(Pasteboard& board);

// The text as one base64 line; an empty line when there is none.
std::string clipTextOutput(Pasteboard& board);
// The same line handed to `out` in pieces: the text is never held twice.
void writeClipTextOutput(Pasteboard& board, const std::function<void(std::string_view)>& out);

enum ClipSetTextExit : int {
  kClipSetTextDone = 0,
  kClipSetTextInvalidInput = 2,  // the pasteboard was not touched
  kClipSetTextRefused = 3,       // the pasteboard was cleared and stays empty
};
// `input` is one base64 value, with white space and line breaks around it.
// It is decoded where it lies (its bytes are overwritten), so that the text
// and its base64 are never held side by side; `decoded` is told the text's
// size then, before the pasteboard is touched, and may give back the memory
// after it.
ClipSetTextExit clipSetText(Pasteboard& board, std::span<char> input,
                            const std::function<void(size_t)>& decoded = {});

// The paths of the file-name list, then those of the file URLs, each once.
std::vector<std::string> pastedFilePaths(Pasteboard& board);
// Those paths as base64 lines; nothing when there is none.
std::string clipFilesOutput(Pasteboard& board);

// `input` holds base64 paths, one per line. Paths that do not decode or do not
// exist are skipped; when none is left the pasteboard is not touched.
void clipSetFiles(Pasteboard& board, std::string_view input, const FileExistsFn& exists);

// The rules the jobs are made of.

// Drops white space and line breaks (Unicode Zs, Zl, Zp, U+0009 to U+000D and
// U+0085) from both ends. `utf8` must be valid UTF-8.
std::string_view trimWhitespaceAndNewlines(std::string_view utf8);

// Pieces between line feeds, empty ones dropped. A line feed right after a
// carriage return belongs to the pair and does not split.
std::vector<std::string_view> splitAtLineFeeds(std::string_view text);

// Remembers paths; two paths are the same when they are canonically
// equivalent (a composed and a decomposed spelling of a name).
class CanonicalPathSet {
 public:
  // False when an equivalent path was already inserted.
  bool insert(std::string_view path);

 private:
  std::set<std::string> keys_;  // normalised spellings
};

}  // namespace sky
