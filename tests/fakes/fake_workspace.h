#pragma once
// A scripted desktop for the file-manager jobs; it counts the folder requests.
//
//   FakeWorkspace ws;
//   ws.fileManagerInFront = true;
//   ws.folder = "/home/me/";
//   ws.existingPaths = {"/home/me/"};

#include <set>
#include <string>
#include <vector>

#include "desktop/workspace.h"

namespace sky {

class FakeWorkspace final : public Workspace {
 public:
  std::vector<int32_t> fileManagers;
  bool fileManagerInFront = false;
  std::optional<std::string> folder;  // nullopt: the folder cannot be had
  std::set<std::string> existingPaths;

  int folderRequests = 0;

  std::vector<int32_t> fileManagerProcessIds() override { return fileManagers; }
  bool fileManagerIsFrontmost() override { return fileManagerInFront; }
  std::optional<std::string> frontFolder() override {
    ++folderRequests;
    return folder;
  }
  bool fileExists(const std::string& path) override { return existingPaths.contains(path); }
};

}  // namespace sky
