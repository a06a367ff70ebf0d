// File URIs of the clipboard and the file manager: any text decodes to no
// path or to an absolute UTF-8 path without a NUL; a path made into a URI
// (with no host, localhost or this machine's name) decodes to itself, and
// with another host's name to none.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/base64_line.h"
#include "desktop/clipboard_file_lists.h"
#include "fuzz_check.h"

namespace {

constexpr std::string_view kHost = "myhost";

void checkDecoded(const sky::PasteboardUrl& url) {
  if (!url.isFileURL) {
    FUZZ_CHECK(url.path.empty(), "a path only for a file URL");
  }
  if (url.path.empty()) return;
  FUZZ_CHECK(url.path.front() == '/', "paths are absolute");
  FUZZ_CHECK(url.path.find('\0') == std::string::npos, "no NUL in a path");
  FUZZ_CHECK(sky::isValidUtf8(url.path), "paths are UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkDecoded(sky::urlFromUri(text, kHost));
  checkDecoded(sky::urlFromUri(text, ""));

  // The input as a path of this machine.
  const std::string path = "/" + std::string(text);
  const std::string uri = sky::fileUriFromPath(path);
  const bool usable = sky::isValidUtf8(path) && path.find('\0') == std::string::npos;
  const std::string rest = uri.substr(std::string_view("file://").size());
  for (const std::string& local : {uri, "file://localhost" + rest, "file://MyHost" + rest}) {
    const sky::PasteboardUrl url = sky::urlFromUri(local, kHost);
    FUZZ_CHECK(url.isFileURL, "a file URI is a file URL");
    FUZZ_CHECK(url.path == (usable ? path : ""), "a local path comes back as it was");
  }
  FUZZ_CHECK(sky::urlFromUri("file://otherhost" + rest, kHost).path.empty(),
             "another host's path is none of ours");
  return 0;
}
