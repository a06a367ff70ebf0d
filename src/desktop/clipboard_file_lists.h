#pragma once
// The two text forms in which X clients exchange file lists, and the file
// URIs they are made of.
//
//   std::string list = uriListText({"/tmp/a b"});   // "file:///tmp/a%20b\r\n"
//   PasteboardUrl url = urlFromUri("file:///tmp/a%20b", "myhost");   // {true, "/tmp/a b"}
//
// text/uri-list holds one URI per line, lines ended by CR LF, "#" lines being
// comments. x-special/gnome-copied-files holds "copy" (or "cut") and then one
// URI per line, lines separated by LF.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/pasteboard.h"

namespace sky {

// "file://" and the path's bytes, every byte but the unreserved characters of
// RFC 3986 and "/" percent-encoded. `absolutePath` starts with "/".
std::string fileUriFromPath(std::string_view absolutePath);

// A URI with the "file" scheme (any case) is a file URL; its path is the
// percent-decoded path component (query and fragment left out). It names a
// local file only without a host, with "localhost", or with `localHost`, the
// name of this machine (each compared without regard to ASCII case); a file
// URL of any other host, or whose path is not absolute, holds a broken
// escape, decodes to a NUL byte or to bytes that are not UTF-8, has an empty
// path.
PasteboardUrl urlFromUri(std::string_view uri, std::string_view localHost);

std::string uriListText(const std::vector<std::string>& absolutePaths);
// The URIs of a text/uri-list, in order; a bare LF ends a line as well.
std::vector<std::string> uriListEntries(std::string_view text);

std::string gnomeCopiedFilesText(const std::vector<std::string>& absolutePaths);
// The URIs, or nullopt when the first line is neither "copy" nor "cut".
std::optional<std::vector<std::string>> gnomeCopiedFilesEntries(std::string_view text);

}  // namespace sky
