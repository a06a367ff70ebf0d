/*
 * Checks the conversions between paths and the two text forms in which file lists travel, URI
 * lists and the GNOME copied-files format. Writing turns each path into a percent-encoded file URI
 * and joins them; reading first splits the text into entries, and `urlFromUri` then judges one
 * entry at a time. The machine's own name is passed in as an argument, so the results do not
 * depend on where the tests run.
 */
#include "desktop/clipboard_file_lists.h"

#include <gtest/gtest.h>

namespace sky {
namespace {

TEST(ClipboardFileListsTest, PathsArePercentEncodedIntoFileUris) {
  // Letters, digits, "-", ".", "_", "~" and the slash stay as they are; every other byte here
  // becomes % and two uppercase hex digits. Encoding CR and LF matters because both list formats
  // are split into lines.
  const struct {
    const char* path;
    const char* uri;
  } cases[] = {
      {.path = "/", .uri = "file:///"},
      {.path = "/tmp/a b", .uri = "file:///tmp/a%20b"},
      {.path = "/AZaz09-._~/", .uri = "file:///AZaz09-._~/"},
      {.path = "/100%/#1?x", .uri = "file:///100%25/%231%3Fx"},
      {.path = "/a+b,c;d=e:f@g!$&'()*",
       .uri = "file:///a%2Bb%2Cc%3Bd%3De%3Af%40g%21%24%26%27%28%29%2A"},
      {.path = "/\ud55c\n\r", .uri = "file:///%ED%95%9C%0A%0D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fileUriFromPath(c.path), c.uri);
    // Reads the URI back, so the two directions must agree on every path in the table.
    PasteboardUrl url = urlFromUri(c.uri, "myhost");
    EXPECT_TRUE(url.isFileURL);
    EXPECT_EQ(url.path, c.path);
  }
}

TEST(ClipboardFileListsTest, UrisAreReadAsFileUrlsOrNot) {
  // The scheme alone decides `isFile`, in any letter case. A file URI that can't be used stays a
  // file URL with an empty path, which `pastedFilePaths` skips. The host is compared without
  // regard to case but before percent-decoding, so "%6Cocalhost" is refused although it decodes to
  // "localhost".
  const struct {
    const char* uri;
    bool isFile;
    const char* path;
  } cases[] = {
      {.uri = "file:///tmp/caf%c3%a9", .isFile = true, .path = "/tmp/caf\u00e9"},
      {.uri = "FILE:///x", .isFile = true, .path = "/x"},
      {.uri = "file://localhost/x/y", .isFile = true, .path = "/x/y"},
      {.uri = "file:/x", .isFile = true, .path = "/x"},
      {.uri = "file:///x?query#fragment", .isFile = true, .path = "/x"},
      {.uri = "file:///a b", .isFile = true, .path = "/a b"},
      {.uri = "file:///bad%2", .isFile = true, .path = ""},
      {.uri = "file:///bad%zz", .isFile = true, .path = ""},
      {.uri = "file:///not-utf8%FF", .isFile = true, .path = ""},
      {.uri = "file:relative", .isFile = true, .path = ""},
      {.uri = "file://host", .isFile = true, .path = ""},
      // Only this machine's files are ours: no host, localhost, or its name.
      {.uri = "file://LocalHost/x", .isFile = true, .path = "/x"},
      {.uri = "file://myhost/x/", .isFile = true, .path = "/x/"},
      {.uri = "file://MyHost/x", .isFile = true, .path = "/x"},
      {.uri = "file://otherhost/x", .isFile = true, .path = ""},
      {.uri = "file://myhost.example.org/x", .isFile = true, .path = ""},
      {.uri = "file://localhost:80/x", .isFile = true, .path = ""},
      {.uri = "file://%6Cocalhost/x", .isFile = true, .path = ""},
      {.uri = "file://@/x", .isFile = true, .path = ""},
      // A NUL would cut the path short wherever it is used.
      {.uri = "file:///a%00b", .isFile = true, .path = ""},
      {.uri = "file:///a%2Fb", .isFile = true, .path = "/a/b"},
      {.uri = "https://example.org/x", .isFile = false, .path = ""},
      {.uri = "filex:///x", .isFile = false, .path = ""},
      {.uri = "/plain/path", .isFile = false, .path = ""},
      {.uri = "", .isFile = false, .path = ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    PasteboardUrl url = urlFromUri(c.uri, "myhost");
    EXPECT_EQ(url.isFileURL, c.isFile);
    EXPECT_EQ(url.path, c.path);
  }
  // A machine whose name is not known has only localhost.
  EXPECT_EQ(urlFromUri("file://myhost/x", "").path, "");
  EXPECT_EQ(urlFromUri("file:///x", "").path, "/x");
}

TEST(ClipboardFileListsTest, UriListLinesEndWithCarriageReturnLineFeed) {
  // Every line is terminated, the last one too, and an empty list gives no line at all.
  EXPECT_EQ(uriListText({"/a", "/b c"}), "file:///a\r\nfile:///b%20c\r\n");
  EXPECT_EQ(uriListText({}), "");
  // Reading is looser than writing: a bare LF ends a line and the last line needs no ending. The
  // http entry is kept, since telling file URLs apart is left to `urlFromUri`.
  EXPECT_EQ(uriListEntries("# a comment\r\nfile:///a\r\n\r\nfile:///b\nhttp://c/"),
            (std::vector<std::string>{"file:///a", "file:///b", "http://c/"}));
}

TEST(ClipboardFileListsTest, GnomeCopiedFilesStartWithTheAction) {
  // Here LF only separates, so nothing follows the last URI.
  EXPECT_EQ(gnomeCopiedFilesText({"/a", "/b c"}), "copy\nfile:///a\nfile:///b%20c");
  using Entries = std::optional<std::vector<std::string>>;
  // nullopt means that the text is not in this format; an empty list means a valid action with no
  // files, as for "copy" alone. The action must be the first line, and the result does not tell
  // copy from cut.
  const struct {
    const char* text;
    Entries entries;
  } cases[] = {
      {.text = "copy\nfile:///a\nfile:///b\n", .entries = Entries{{"file:///a", "file:///b"}}},
      {.text = "cut\r\nfile:///a", .entries = Entries{{"file:///a"}}},
      {.text = "copy", .entries = Entries{std::vector<std::string>{}}},
      {.text = "move\nfile:///a", .entries = std::nullopt},
      {.text = "\ncopy\nfile:///a", .entries = std::nullopt},
      {.text = "file:///a", .entries = std::nullopt},
      {.text = "", .entries = std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(gnomeCopiedFilesEntries(c.text), c.entries);
  }
}

}  // namespace
}  // namespace sky
