#pragma once
// What the file-manager jobs need to know about the running desktop.
//
//   auto pids = workspace.fileManagerProcessIds();           // system order, maybe empty
//   if (workspace.fileManagerIsFrontmost()) folder = workspace.frontFolder();
//
// A one-shot job makes one Workspace and uses it on its own thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sky {

class Workspace {
 public:
  virtual ~Workspace() = default;

  // Process ids of the running file-manager instances, in the platform's order.
  virtual std::vector<int32_t> fileManagerProcessIds() = 0;

  // Whether the application in front is the file manager; false when nothing
  // is in front or the front application cannot be told.
  virtual bool fileManagerIsFrontmost() = 0;

  // The folder shown in the file manager's front window, or the desktop folder
  // when it has no window open, exactly as the file manager gives it (a
  // trailing slash kept). Asked only while the file manager is in front; it
  // never brings the file manager forward or starts it. nullopt: the folder
  // cannot be had (a refused permission or a front window that shows no local
  // folder included).
  virtual std::optional<std::string> frontFolder() = 0;

  // Whether anything (file or folder) exists at `path`; symbolic links are
  // followed.
  virtual bool fileExists(const std::string& path) = 0;
};

}  // namespace sky
