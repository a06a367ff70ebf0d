/*
 * Acts as a pasteboard in memory, logging each call before it touches the public contents. Getters
 * return copies of the fields, while setters replace the contents as a whole, so a write of text
 * leaves no file lists and the reverse.
 */
#include "fakes/fake_pasteboard.h"

namespace sky {
namespace {

// Paths "/a" and "/b" give "setFileList /a /b"; an empty list leaves the bare name.
std::string withPaths(std::string call, const std::vector<std::string>& paths) {
  for (const auto& path : paths) call += ' ' + path;
  return call;
}

}  // namespace

void FakePasteboard::prepareToWrite() { calls_.push_back("prepareToWrite"); }

int64_t FakePasteboard::changeCount() {
  calls_.push_back("changeCount");
  return contents.changeCount;
}

PasteboardOwner FakePasteboard::owner() {
  calls_.push_back("owner");
  return holder;
}

std::optional<std::string> FakePasteboard::text() {
  calls_.push_back("text");
  return contents.text;
}

bool FakePasteboard::setText(std::string_view text) {
  calls_.push_back("setText " + std::string(text));
  // The old count is read before the assignment replaces it. A refused text still clears the
  // contents and moves the count, say from 4 to 5.
  contents = Contents{.changeCount = contents.changeCount + 1};
  if (refusesText) return false;
  contents.text = text;
  return true;
}

std::optional<std::vector<std::optional<std::string>>> FakePasteboard::fileNames() {
  calls_.push_back("fileNames");
  return contents.fileNames;
}

std::optional<std::vector<std::optional<PasteboardUrl>>> FakePasteboard::fileUrls() {
  calls_.push_back("fileUrls");
  return contents.fileUrls;
}

void FakePasteboard::setFileList(const std::vector<std::string>& paths) {
  calls_.push_back(withPaths("setFileList", paths));
  contents = Contents{.changeCount = contents.changeCount + 1};
  contents.fileUrls.emplace();
  for (const auto& path : paths) contents.fileUrls->push_back(PasteboardUrl{true, path});
  contents.fileNames.emplace(paths.begin(), paths.end());
}

}  // namespace sky
