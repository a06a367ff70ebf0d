/*
 * Both functions turn Workspace answers into one line of text or nothing; the path one stops at
 * the first check that fails, so later questions go unasked.
 */
#include "desktop/finder_queries.h"

#include "desktop/base64_line.h"

namespace sky {

std::string finderPidOutput(Workspace& workspace) {
  const std::vector<int32_t> instances = workspace.fileManagerProcessIds();
  if (instances.empty()) return {};
  return std::to_string(instances.front()) + '\n';
}

std::string finderPathOutput(Workspace& workspace) {
  if (!workspace.fileManagerIsFrontmost()) return {};
  const std::optional<std::string> folder = workspace.frontFolder();
  if (!folder) return {};
  if (!workspace.fileExists(*folder)) return {};
  return base64Line(*folder);
}

}  // namespace sky
