#include "desktop/finder_queries.h"

#include "desktop/base64_line.h"

namespace sky {

std::string finderPidOutput(Workspace& workspace) {
  const std::vector<int32_t> instances = workspace.runningFileManagers();
  if (instances.empty()) return {};
  return std::to_string(instances.front()) + '\n';
}

std::string finderPathOutput(Workspace& workspace) {
  const std::optional<FrontApplication> front = workspace.frontmostApplication();
  if (!front) return {};
  if (front->identifier != workspace.fileManagerIdentifier()) return {};
  const std::optional<std::string> path = workspace.runFolderQuery(kFinderFolderScript);
  if (!path) return {};
  if (!workspace.fileExists(*path)) return {};
  return base64Line(*path);
}

}  // namespace sky
