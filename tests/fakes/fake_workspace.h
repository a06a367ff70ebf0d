#pragma once
// A scripted desktop for the file-manager jobs; it records the queries it ran.
//
//   FakeWorkspace ws;
//   ws.front = FrontApplication{.identifier = "com.apple.finder", .processId = 412};
//   ws.folderQueryResult = "/Users/me/";
//   ws.existingPaths = {"/Users/me/"};

#include <set>
#include <string>
#include <vector>

#include "desktop/workspace.h"

namespace sky {

class FakeWorkspace final : public Workspace {
 public:
  std::string identifier = "com.apple.finder";
  std::vector<int32_t> fileManagers;
  std::optional<FrontApplication> front;
  std::optional<std::string> folderQueryResult;  // nullopt: the query fails
  std::set<std::string> existingPaths;

  // Every script runFolderQuery was given, in order.
  std::vector<std::string> scriptsRun;

  std::string_view fileManagerIdentifier() const override { return identifier; }
  std::vector<int32_t> runningFileManagers() override { return fileManagers; }
  std::optional<FrontApplication> frontmostApplication() override { return front; }
  std::optional<std::string> runFolderQuery(std::string_view script) override;
  bool fileExists(const std::string& path) override { return existingPaths.contains(path); }
};

}  // namespace sky
