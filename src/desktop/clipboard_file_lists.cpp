/*
 * Converts between lists of absolute paths and the two clipboard texts that carry them. Writing
 * runs each path through fileUriFromPath and joins the results. Reading only splits the text into
 * entries, without checking that they are URIs; urlFromUri judges one URI at a time and is a
 * separate step. Nothing here keeps state between calls.
 */
#include "desktop/clipboard_file_lists.h"

#include "desktop/base64_line.h"

namespace sky {
namespace {

// ASCII classes, whatever the C locale says.
bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiAlnum(char c) { return isAsciiAlpha(c) || (c >= '0' && c <= '9'); }
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isUnreserved(char c) {
  return isAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// -1 marks a character that is no hex digit, since 0 is a valid value.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Gives nullopt for a % without two hex digits after it, so a broken escape is not passed on as
// literal text. A + stays a +.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Guards both reads below: for "%4" i + 2 is 2, which equals the size, so the escape is cut
    // short.
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hexValue(text[i + 1]);
    int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high << 4 | low);
    i += 2;
  }
  return out;
}

// The scheme of an RFC 3986 URI, empty when there is none.
std::string_view schemeOf(std::string_view uri) {
  size_t colon = uri.find(':');
  // "/tmp/a:b" has a colon but starts with a slash, so it has no scheme.
  if (colon == std::string_view::npos || colon == 0 || !isAsciiAlpha(uri[0])) return {};
  for (size_t i = 1; i < colon; ++i) {
    const char c = uri[i];
    if (!isAsciiAlnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return uri.substr(0, colon);
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

// Lines split at LF, a CR before it dropped, empty lines left out.
std::vector<std::string_view> lines(std::string_view text) {
  // The views point into the buffer behind `text` and are valid only as long as it is.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

std::string fileUriFromPath(std::string_view absolutePath) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (char ch : absolutePath) {
    // Unsigned, because a negative char would shift to a negative index into kHex. Byte 0xC3 gives
    // 12 and 3, hence "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(ch) || ch == '/') {
      uri += ch;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

PasteboardUrl urlFromUri(std::string_view uri, std::string_view localHost) {
  std::string_view scheme = schemeOf(uri);
  if (!equalsIgnoringAsciiCase(scheme, "file")) return {.isFileURL = false};
  std::string_view rest = uri.substr(scheme.size() + 1);
  // Cut before decoding, so an escaped %3F or %23 stays in the path as ? or #, while a bare one
  // ends it.
  rest = rest.substr(0, rest.find_first_of("?#"));
  PasteboardUrl url{.isFileURL = true};
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    // Another machine's /x is not our /x.
    if (!host.empty() && !equalsIgnoringAsciiCase(host, "localhost") &&
        (localHost.empty() || !equalsIgnoringAsciiCase(host, localHost)))
      return url;
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  if (!rest.starts_with('/')) return url;
  auto path = percentDecode(rest);
  // A NUL would end the path early at every system call that takes it.
  if (path && path->find('\0') == std::string::npos && isValidUtf8(*path))
    url.path = std::move(*path);
  return url;
}

std::string uriListText(const std::vector<std::string>& absolutePaths) {
  std::string text;
  for (const auto& path : absolutePaths) text += fileUriFromPath(path) + "\r\n";
  return text;
}

std::vector<std::string> uriListEntries(std::string_view text) {
  std::vector<std::string> entries;
  for (std::string_view line : lines(text))
    if (!line.starts_with('#')) entries.emplace_back(line);
  return entries;
}

std::string gnomeCopiedFilesText(const std::vector<std::string>& absolutePaths) {
  std::string text = "copy";
  // The LF goes before each URI, so the text has no trailing line end, and an empty list gives
  // just "copy".
  for (const auto& path : absolutePaths) text += '\n' + fileUriFromPath(path);
  return text;
}

std::optional<std::vector<std::string>> gnomeCopiedFilesEntries(std::string_view text) {
  size_t end = text.find('\n');
  std::string_view action = text.substr(0, end);
  if (action.ends_with('\r')) action.remove_suffix(1);
  if (action != "copy" && action != "cut") return std::nullopt;
  std::vector<std::string> entries;
  // A lone "copy" is a valid empty list. Without this return, end + 1 would wrap to 0 and the
  // action itself would be read as an entry.
  if (end == std::string_view::npos) return entries;
  for (std::string_view line : lines(text.substr(end + 1))) entries.emplace_back(line);
  return entries;
}

}  // namespace sky
