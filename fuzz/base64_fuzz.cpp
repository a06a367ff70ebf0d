// Base64 lines: decoding what was encoded gives the bytes back, and decoding
// any text either fails or gives bytes of the size the text implies.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/base64_line.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string encoded = sky::encodeBase64(bytes);
  FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4, "encoded size");
  const auto decoded = sky::decodeBase64(encoded);
  FUZZ_CHECK(decoded && *decoded == bytes, "decode of encode is not the bytes");
  FUZZ_CHECK(sky::base64Line(bytes) == encoded + "\n", "a base64 line is the text and a line feed");
  FUZZ_CHECK(sky::decodeBase64Utf8(encoded).has_value() == sky::isValidUtf8(bytes),
             "decodeBase64Utf8 accepts exactly UTF-8");

  // The input as a base64 text of its own.
  if (const auto value = sky::decodeBase64(bytes)) {
    size_t padding = 0;
    while (padding < bytes.size() && bytes[bytes.size() - 1 - padding] == '=') ++padding;
    FUZZ_CHECK(size % 4 == 0 && padding <= 2, "accepted a text of a length base64 cannot have");
    FUZZ_CHECK(value->size() == size / 4 * 3 - padding, "decoded size");
    FUZZ_CHECK(bytes.find_first_of(" \r\n\t") == std::string_view::npos, "accepted white space");
  }
  return 0;
}
