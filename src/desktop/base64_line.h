#pragma once
// Base64 lines: how the one-shot jobs carry texts and paths.
//
//   std::cout << base64Line("/home/me/Desktop/");    // "L2hvbWUv...Lw==\n"
//   auto text = decodeBase64Utf8("aGk=");             // "hi"; nullopt when invalid
//
// Standard alphabet ('+', '/') with '=' padding and no line breaks. Decoding
// is strict: any character outside the alphabet (spaces, CR, LF included) or a
// misplaced or missing '=' makes the value invalid.

#include <optional>
#include <string>
#include <string_view>

namespace sky {

std::string encodeBase64(std::string_view bytes);
std::optional<std::string> decodeBase64(std::string_view text);

// Well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The value's base64 followed by one line feed.
std::string base64Line(std::string_view value);
// Decodes and requires the bytes to be UTF-8.
std::optional<std::string> decodeBase64Utf8(std::string_view text);

}  // namespace sky
