/*
 * Encodes bytes as base64 and decodes it strictly, with a UTF-8 check on top for texts and paths.
 * Both encoders share one routine that works on groups of three bytes; the line writer calls it
 * piece by piece and lets it pad only the last piece. Decoding also has a single core, which
 * writes into a buffer the caller provides, so the string-returning decoders and in-place callers
 * follow the same rules.
 */
#include "desktop/base64_line.h"

#include <unicode/utf8.h>

#include <array>
#include <cstdint>

namespace sky {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of the alphabet, built at compile time. Bytes that are no digit, '=' included, hold
// -1, so one sign test rejects them.
constexpr std::array<int8_t, 256> makeDecodeTable() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr auto kDecode = makeDecodeTable();

// Encodes whole groups of three bytes, and the padded last group when
// `last`; appends to `out`.
void encodeGroups(std::string_view bytes, bool last, std::string& out) {
  size_t i = 0;
  // Going through uint8_t keeps a byte above 0x7F from being sign-extended over its neighbours in
  // the group.
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes become four 6-bit digits: "hi!" is 0x686921, which splits into 26, 6, 36 and 33
    // and gives "aGkh".
    uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // Leftover bytes are not encoded without `last`, so such a call needs a length divisible by
  // three.
  if (!last) return;
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t v = at(i) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
}

// Bytes encoded per piece of a streamed line: 64 KiB of text.
constexpr size_t kLinePieceBytes = 48 * 1024;

}  // namespace

std::string encodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  encodeGroups(bytes, true, out);
  return out;
}

std::optional<size_t> decodeBase64Into(std::string_view text, char* out) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  // A non-empty text has at least four characters here, so the one before the last can be read.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  size_t written = 0;
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const size_t digits = last ? 4 - padding : 4;
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      if (k >= digits) {
        v <<= 6;  // a '=' of the final group, already checked to be there
        continue;
      }
      int8_t d = kDecode[static_cast<uint8_t>(text[i + k])];
      if (d < 0) return std::nullopt;  // '=' before the end lands here too
      v = v << 6 | static_cast<uint32_t>(d);
    }
    // All four characters are read before the first of their bytes is
    // written, so `out` may be the text itself.
    out[written++] = static_cast<char>(v >> 16);
    // Three digits carry two bytes: the group "aGk=" becomes 0x686900 and yields 0x68 and 0x69.
    // With two digits only the first byte is written.
    if (digits > 2) out[written++] = static_cast<char>((v >> 8) & 0xFF);
    if (digits > 3) out[written++] = static_cast<char>(v & 0xFF);
  }
  return written;
}

std::optional<std::string> decodeBase64(std::string_view text) {
  // This is the size without padding; the resize below cuts the one or two bytes that padding
  // leaves over.
  std::string out(text.size() / 4 * 3, '\0');
  auto written = decodeBase64Into(text, out.data());
  if (!written) return std::nullopt;
  out.resize(*written);
  return out;
}

bool isValidUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t length = static_cast<int32_t>(bytes.size());
  // ICU's macros index with int32_t, so a length that does not survive the conversion is refused.
  if (static_cast<size_t>(length) != bytes.size()) return false;
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    // Moves `i` past the sequence and sets `c` negative when it is ill-formed.
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string base64Line(std::string_view value) {
  std::string line;
  line.reserve((value.size() + 2) / 3 * 4 + 1);
  writeBase64Line(value, [&](std::string_view piece) { line += piece; });
  return line;
}

void writeBase64Line(std::string_view value, const std::function<void(std::string_view)>& out) {
  std::string piece;
  piece.reserve(kLinePieceBytes / 3 * 4 + 1);
  // The body runs at least once, so an empty value still produces its line feed.
  do {
    // The piece size, 49152, is a multiple of three, so a full piece ends on a group boundary and
    // no '=' lands in the middle of the line.
    const std::string_view bytes = value.substr(0, kLinePieceBytes);
    value.remove_prefix(bytes.size());
    piece.clear();
    encodeGroups(bytes, value.empty(), piece);
    if (value.empty()) piece += '\n';
    out(piece);
  } while (!value.empty());
}

std::optional<std::string> decodeBase64Utf8(std::string_view text) {
  auto bytes = decodeBase64(text);
  if (!bytes || !isValidUtf8(*bytes)) return std::nullopt;
  return bytes;
}

}  // namespace sky
