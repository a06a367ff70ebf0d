#pragma once
// Base64 lines: how the one-shot jobs carry texts and paths.
//
//   std::cout << base64Line("/home/me/Desktop/");    // "L2hvbWUv...Lw==\n"
//   auto text = decodeBase64Utf8("aGk=");             // "hi"; nullopt when invalid
//
// Standard alphabet ('+', '/') with '=' padding and no line breaks. Decoding
// is strict: any character outside the alphabet (spaces, CR, LF included) or a
// misplaced or missing '=' makes the value invalid.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sky {

std::string encodeBase64(std::string_view bytes);
std::optional<std::string> decodeBase64(std::string_view text);
// Decodes into `out`, which has room for text.size() / 4 * 3 bytes and may
// be text.data() itself, or lie before it: each byte is written behind the
// characters it comes from. The number of bytes written; nullopt when the
// text is invalid (`out` then holds some of them).
std::optional<size_t> decodeBase64Into(std::string_view text, char* out);

// Well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The value's base64 followed by one line feed.
std::string base64Line(std::string_view value);
// The same line handed to `out` in pieces of a bounded size, so that a large
// value is never held twice.
void writeBase64Line(std::string_view value, const std::function<void(std::string_view)>& out);
// Decodes and requires the bytes to be UTF-8.
std::optional<std::string> decodeBase64Utf8(std::string_view text);

}  // namespace sky
