/*
 * Runs the functions behind the finderpid and finderpath output on a fake workspace, with tables
 * of cases. Each case gets a fresh fake, so settings and request counts do not carry over. A query
 * that cannot be answered is expected to give an empty string, not an error text.
 */
#include "desktop/finder_queries.h"

#include <gtest/gtest.h>

#include "desktop/base64_line.h"
#include "fakes/fake_workspace.h"

namespace sky {
namespace {

// With {501, 377} the answer is 501: the list order counts, not the lower number.
TEST(FinderQueriesTest, PidIsTheFirstInstanceOrNothing) {
  struct Case {
    const char* name;
    std::vector<int32_t> instances;
    std::string output;
  } cases[] = {
      {.name = "not running", .instances = {}, .output = ""},
      {.name = "one", .instances = {412}, .output = "412\n"},
      {.name = "two instances", .instances = {501, 377}, .output = "501\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorkspace ws;
    ws.fileManagers = c.instances;
    EXPECT_EQ(finderPidOutput(ws), c.output);
  }
}

// The folder is asked for only once the file manager is known to be in front, and its existence is
// checked last. folderRequests tells an early stop (0) from a later failure (1), which the empty
// output alone cannot.
TEST(FinderQueriesTest, PathStepsFailQuietlyInOrder) {
  struct Case {
    const char* name;
    bool inFront = true;
    std::optional<std::string> folder;
    // In the "nothing at the folder" case the same path without its slash exists, so the lookup
    // must use the folder string unchanged.
    std::set<std::string> existing;
    std::string output;
    int folderRequests;
  } cases[] = {
      {.name = "front window's folder",
       .folder = "/home/me/Projects/",
       .existing = {"/home/me/Projects/"},
       .output = base64Line("/home/me/Projects/"),
       .folderRequests = 1},
      {.name = "trailing slash kept, nothing trimmed",
       .folder = " /media/data/with space/ ",
       .existing = {" /media/data/with space/ "},
       .output = "IC9tZWRpYS9kYXRhL3dpdGggc3BhY2UvIA==\n",
       .folderRequests = 1},
      {.name = "another application in front: the folder is not asked for",
       .inFront = false,
       .folder = "/",
       .existing = {"/"},
       .output = "",
       .folderRequests = 0},
      {.name = "folder cannot be had",
       .folder = std::nullopt,
       .existing = {"/"},
       .output = "",
       .folderRequests = 1},
      {.name = "nothing at the folder",
       .folder = "/home/me/gone/",
       .existing = {"/home/me/", "/home/me/gone"},
       .output = "",
       .folderRequests = 1},
      {.name = "empty folder", .folder = "", .existing = {"/"}, .output = "", .folderRequests = 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorkspace ws;
    ws.fileManagerInFront = c.inFront;
    ws.folder = c.folder;
    ws.existingPaths = c.existing;
    EXPECT_EQ(finderPathOutput(ws), c.output);
    EXPECT_EQ(ws.folderRequests, c.folderRequests);
  }
}

}  // namespace
}  // namespace sky
