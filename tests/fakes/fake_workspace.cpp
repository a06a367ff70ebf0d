/*
 * Records each folder query script and answers with the preset result.
 */
#include "fakes/fake_workspace.h"

namespace sky {

std::optional<std::string> FakeWorkspace::runFolderQuery(std::string_view script) {
  scriptsRun.emplace_back(script);
  return folderQueryResult;
}

}  // namespace sky
