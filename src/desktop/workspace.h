#pragma once
// What the file-manager jobs need to know about the running desktop.
//
//   auto pids = workspace.runningFileManagers();      // system order, maybe empty
//   auto front = workspace.frontmostApplication();    // nullopt: nothing in front
//
// A one-shot job makes one Workspace and uses it on its own thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sky {

struct FrontApplication {
  // Compared exactly with Workspace::fileManagerIdentifier(); absent when the
  // platform cannot name the application.
  std::optional<std::string> identifier;
  int32_t processId = -1;
};

class Workspace {
 public:
  virtual ~Workspace() = default;

  // The identifier by which the platform names its file manager.
  virtual std::string_view fileManagerIdentifier() const = 0;

  // Process ids of the running file-manager instances, in the platform's order.
  virtual std::vector<int32_t> runningFileManagers() = 0;

  virtual std::optional<FrontApplication> frontmostApplication() = 0;

  // Runs `script`, written in the file manager's scripting language, and
  // returns its text result: the folder shown in the file manager's front
  // window, or the desktop folder when no window is open. A platform whose file
  // manager cannot be scripted answers that question its own way. nullopt: the
  // script could not be built or failed (a refused permission included), or
  // its result held no text.
  virtual std::optional<std::string> runFolderQuery(std::string_view script) = 0;

  // Whether anything (file or folder) exists at `path`; symbolic links are
  // followed.
  virtual bool fileExists(const std::string& path) = 0;
};

}  // namespace sky
