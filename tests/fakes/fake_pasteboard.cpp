#include "fakes/fake_pasteboard.h"

namespace sky {
namespace {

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

void FakePasteboard::clearContents() {
  calls_.push_back("clearContents");
  contents = Contents{.changeCount = contents.changeCount + 1};
}

bool FakePasteboard::setText(std::string_view text) {
  calls_.push_back("setText " + std::string(text));
  if (refusesText) return false;
  contents.text = text;
  return true;
}

std::optional<std::vector<std::optional<std::string>>> FakePasteboard::legacyFileList() {
  calls_.push_back("legacyFileList");
  return contents.legacyFileList;
}

std::optional<std::vector<std::optional<PasteboardUrl>>> FakePasteboard::fileUrls() {
  calls_.push_back("fileUrls");
  return contents.fileUrls;
}

void FakePasteboard::writeFileUrls(const std::vector<std::string>& paths) {
  calls_.push_back(withPaths("writeFileUrls", paths));
  contents.fileUrls.emplace();
  for (const auto& path : paths) contents.fileUrls->push_back(PasteboardUrl{true, path});
}

void FakePasteboard::addLegacyFileListType() { calls_.push_back("addLegacyFileListType"); }

void FakePasteboard::setLegacyFileList(const std::vector<std::string>& paths) {
  calls_.push_back(withPaths("setLegacyFileList", paths));
  contents.legacyFileList.emplace(paths.begin(), paths.end());
}

}  // namespace sky
