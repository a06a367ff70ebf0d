// The file-list jobs against the CLIPBOARD selection of the private display,
// with xclip as the other application.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "desktop/clipboard_x11_session.h"

namespace sky {
namespace {

using namespace test;
namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// Gives each test a directory of its own with real files, because clipsetfiles drops paths that do
// not exist.
class ClipboardFilesX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-session.sh";
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/sky-clipfiles.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string file(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the file is on disk before
    // its path is returned.
    std::ofstream(path) << name;
    return path;
  }

  std::string dir_;
};

std::string inputLines(const Paths& paths, const char* end = "\n") {
  std::string input;
  for (const auto& path : paths) input += encodeBase64(path) + end;
  return input;
}

TEST_F(ClipboardFilesX11Test, FilesRoundTripAndOtherApplicationsReadThemAsUriList) {
  const std::string spaced = file("a b"), hangul = file("\ud55c\uae00"), percent = file("100%");
  const std::string folder = dir_ + "/folder";
  fs::create_directory(folder);
  // Seven lines go in and five paths come out: the line that is not base64 and the missing path
  // are dropped, a folder counts like a file, and the repeated first path is kept.
  const std::string input = inputLines({spaced, hangul}) + "not base64\n" +
                            inputLines({dir_ + "/missing", percent, folder, spaced});
  EXPECT_EQ(runJob("clipsetfiles", input), "");

  // `dir_` starts with a slash, which makes the three slashes of a URI without a host.
  const std::string uri = "file://" + dir_;
  const std::string uris[] = {uri + "/a%20b", uri + "/%ED%95%9C%EA%B8%80", uri + "/100%25",
                              uri + "/folder"};
  EXPECT_EQ(xclipOut("text/uri-list"), uris[0] + "\r\n" + uris[1] + "\r\n" + uris[2] + "\r\n" +
                                           uris[3] + "\r\n" + uris[0] + "\r\n");
  EXPECT_EQ(xclipOut("x-special/gnome-copied-files"),
            "copy\n" + uris[0] + "\n" + uris[1] + "\n" + uris[2] + "\n" + uris[3] + "\n" + uris[0]);
  // Written twice, read once.
  EXPECT_EQ(clipFiles(), (Paths{spaced, hangul, percent, folder}));
  // A file list is not offered as text, so cliptext finds none.
  EXPECT_EQ(runJob("cliptext"), "\n");
}

TEST_F(ClipboardFilesX11Test, NothingUsableLeavesTheClipboardAlone) {
  const std::string a = file("a"), b = file("b");
  runJob("clipsettext", base64Line("kept"));
  // Taken after our own text is set; an equal count at the end shows that no setter took the
  // clipboard over, which the text alone would not prove.
  const std::string count = clipChange();
  const char* cases[] = {"", "\n\n", "not base64\n"};
  // runJob also expects exit code 0 and an empty standard error: unusable input is not reported as
  // a failure.
  for (const char* input : cases) runJob("clipsetfiles", input);
  // Both files exist, but CR LF does not split lines, so the input is one undecodable piece.
  runJob("clipsetfiles", inputLines({a, b}, "\r\n"));
  runJob("clipsetfiles", inputLines({dir_ + "/missing"}));
  // The first line is good by itself; the byte FF after it voids the whole input.
  runJob("clipsetfiles", inputLines({a}) + "\xff\n");
  EXPECT_EQ(clipChange(), count);
  EXPECT_EQ(clipText(), "kept");
}

TEST_F(ClipboardFilesX11Test, FileListsOfAnotherApplicationAreRead) {
  // None of these paths has to exist, since reading does not look at the disk. The repeated path,
  // the second spelling of the same name and the https entry drop out, and the unknown action
  // "paste" yields no files.
  const struct {
    const char* target;
    std::string offered;
    Paths paths;
  } cases[] = {
      {.target = "text/uri-list",
       .offered = "# from a file "
                  "manager\r\nfile:///tmp/x%20y\r\nhttps://example.org/z\r\nfile:///tmp/x%20y\r\n"
                  "file://localhost/tmp/caf%C3%A9\r\n",
       .paths = {"/tmp/x y", "/tmp/caf\u00e9"}},
      {.target = "x-special/gnome-copied-files",
       .offered = "cut\nfile:///tmp/cafe%CC%81\nfile:///tmp/caf%C3%A9\nfile:///tmp/b",
       .paths = {"/tmp/cafe\u0301", "/tmp/b"}},
      {.target = "x-special/gnome-copied-files", .offered = "paste\nfile:///tmp/a", .paths = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered);
    // The constructor returns once the change count has moved, so clipFiles reads this owner and
    // not the previous one.
    XclipOwner xclip(c.offered, c.target);
    EXPECT_EQ(clipFiles(), c.paths);
  }
}

TEST_F(ClipboardFilesX11Test, TextIsNoFileList) {
  XclipOwner xclip("file:///tmp/a\r\n");  // xclip answers every target with its text
  // The text would parse as a URI list, so getting an answer for a file target must not be enough
  // to count as files.
  EXPECT_EQ(runJob("clipfiles"), "");
}

}  // namespace
}  // namespace sky
