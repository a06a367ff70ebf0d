#include "desktop/finder_queries.h"

#include <gtest/gtest.h>

#include "desktop/base64_line.h"
#include "fakes/fake_workspace.h"

namespace sky {
namespace {

constexpr const char* kFinder = "com.apple.finder";

TEST(FinderQueriesTest, FolderScriptIsTheSevenLineFinderQuery) {
  EXPECT_EQ(kFinderFolderScript.size(), 214u);
  EXPECT_EQ(kFinderFolderScript,
            "tell application \"Finder\"\n"
            "    if (count of Finder windows) > 0 then\n"
            "        return POSIX path of (target of front Finder window as alias)\n"
            "    else\n"
            "        return POSIX path of (desktop as alias)\n"
            "    end if\n"
            "end tell");
}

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

TEST(FinderQueriesTest, PathStepsFailQuietlyInOrder) {
  const FrontApplication finder{.identifier = kFinder, .processId = 412};
  struct Case {
    const char* name;
    std::optional<FrontApplication> front;
    std::string identifier = kFinder;
    std::optional<std::string> result;
    std::set<std::string> existing;
    std::string output;
    bool queried;
  } cases[] = {
      {.name = "window folder",
       .front = finder,
       .result = "/Users/me/Projects/",
       .existing = {"/Users/me/Projects/"},
       .output = base64Line("/Users/me/Projects/"),
       .queried = true},
      {.name = "trailing slash kept, nothing trimmed",
       .front = finder,
       .result = " /Volumes/Data/with space/ ",
       .existing = {" /Volumes/Data/with space/ "},
       .output = "IC9Wb2x1bWVzL0RhdGEvd2l0aCBzcGFjZS8g\n",
       .queried = true},
      {.name = "no frontmost application", .front = std::nullopt, .result = "/", .existing = {"/"},
       .output = "", .queried = false},
      {.name = "front application without identifier",
       .front = FrontApplication{.identifier = std::nullopt, .processId = 9},
       .result = "/", .existing = {"/"}, .output = "", .queried = false},
      {.name = "another application in front, file-manager windows open",
       .front = FrontApplication{.identifier = "com.apple.Safari", .processId = 9},
       .result = "/", .existing = {"/"}, .output = "", .queried = false},
      {.name = "identifier compared exactly",
       .front = FrontApplication{.identifier = "com.apple.Finder", .processId = 412},
       .result = "/", .existing = {"/"}, .output = "", .queried = false},
      {.name = "the platform's own identifier",
       .front = FrontApplication{.identifier = "org.freedesktop.FileManager1", .processId = 7},
       .identifier = "org.freedesktop.FileManager1",
       .result = "/home/me/Desktop",
       .existing = {"/home/me/Desktop"},
       .output = base64Line("/home/me/Desktop"),
       .queried = true},
      {.name = "query refused", .front = finder, .result = std::nullopt, .existing = {"/"},
       .output = "", .queried = true},
      {.name = "path missing", .front = finder, .result = "/Users/me/gone/",
       .existing = {"/Users/me/"}, .output = "", .queried = true},
      {.name = "empty result", .front = finder, .result = "", .existing = {"/"}, .output = "",
       .queried = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorkspace ws;
    ws.identifier = c.identifier;
    ws.front = c.front;
    ws.folderQueryResult = c.result;
    ws.existingPaths = c.existing;
    EXPECT_EQ(finderPathOutput(ws), c.output);
    if (c.queried) {
      EXPECT_EQ(ws.scriptsRun, std::vector<std::string>{std::string(kFinderFolderScript)});
    } else {
      EXPECT_TRUE(ws.scriptsRun.empty());
    }
  }
}

}  // namespace
}  // namespace sky
