#pragma once
// What the clipboard jobs need of the system's general pasteboard.
//
//   std::unique_ptr<Pasteboard> board = platform.pasteboard();
//   std::optional<std::string> text = board->text();
//
// A pasteboard is taken afresh by each job and used on the job's thread only.
// Texts and paths are UTF-8. Reading never fails: a pasteboard that cannot be
// reached reads as an empty one (change count 0, no text, no lists).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sky {

// One element of the file URL list.
struct PasteboardUrl {
  bool isFileURL = false;
  std::string path;  // the file-system path; meaningful only for a file URL
};

// Who holds the pasteboard, as a person finding out why the clipboard jobs
// fail wants to see it.
struct PasteboardOwner {
  std::string unreachable;           // why it cannot be reached at all; empty when it can
  std::string name;                  // the platform's name for the owner; empty: nothing owns it
  std::optional<int32_t> processId;  // the owner's process, where the platform can tell
};

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  // The setters call this before they read their input, and before anything
  // else. A pasteboard whose contents outlive this process in a process of
  // their own makes that process here, while this one is still small, so it
  // does not carry a copy of the input for as long as it serves. Nothing
  // changes on the pasteboard.
  virtual void prepareToWrite() = 0;

  // Moves on whenever the pasteboard's owner or content changes, and stays
  // the same while neither does. Compared for inequality only: it need not
  // grow. Never negative.
  virtual int64_t changeCount() = 0;

  // Asks no owner for anything: only who it is.
  virtual PasteboardOwner owner() = 0;

  // The plain text, or none.
  virtual std::optional<std::string> text() = 0;

  // The pasteboard's list of file names, where it holds one besides its URLs:
  // absent, or its elements in order, where an element that is not a path is
  // nullopt.
  virtual std::optional<std::vector<std::optional<std::string>>> fileNames() = 0;
  // The URLs on the pasteboard: absent, or its elements in order, where an
  // element that is not a URL is nullopt.
  virtual std::optional<std::vector<std::optional<PasteboardUrl>>> fileUrls() = 0;

  // The setters replace the whole contents, and this process becomes the
  // pasteboard's owner.
  //
  // The text alone. False when the pasteboard refused it; it is then empty.
  virtual bool setText(std::string_view text) = 0;
  // The paths, in order, in every form the pasteboard has for files (one
  // file URL per path, and its file-name list where it has one).
  virtual void setFileList(const std::vector<std::string>& paths) = 0;
};

// Whether anything (a file or a folder) exists at a path.
using FileExistsFn = std::function<bool(const std::string& path)>;

}  // namespace sky
