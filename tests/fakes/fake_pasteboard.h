#pragma once
// A pasteboard held in memory: the test sets its contents, and every call is
// recorded in order, reads included.
//
//   FakePasteboard board;
//   board.contents.text = "hi";
//   clipTextOutput(board);                          // "aGk=\n"
//   EXPECT_EQ(board.calls(), (Calls{"text"}));

#include <string>
#include <vector>

#include "desktop/pasteboard.h"

namespace sky {

class FakePasteboard final : public Pasteboard {
 public:
  struct Contents {
    int64_t changeCount = 0;
    std::optional<std::string> text;
    std::optional<std::vector<std::optional<std::string>>> fileNames;
    std::optional<std::vector<std::optional<PasteboardUrl>>> fileUrls;
  };
  Contents contents;
  bool refusesText = false;
  PasteboardOwner holder;  // what owner() answers

  // "prepareToWrite", "changeCount", "owner", "text", "fileNames", "fileUrls",
  // "setText <text>", "setFileList <p1> <p2>...". A setter empties the contents
  // first and moves the change count on; setFileList sets both lists.
  const std::vector<std::string>& calls() const { return calls_; }

  void prepareToWrite() override;
  int64_t changeCount() override;
  PasteboardOwner owner() override;
  std::optional<std::string> text() override;
  std::optional<std::vector<std::optional<std::string>>> fileNames() override;
  std::optional<std::vector<std::optional<PasteboardUrl>>> fileUrls() override;
  bool setText(std::string_view text) override;
  void setFileList(const std::vector<std::string>& paths) override;

 private:
  std::vector<std::string> calls_;
};

}  // namespace sky
