#include "support/framed_reader.h"

namespace sky::test {

FramedStream parseFramedStream(std::string_view bytes) {
  FramedStream stream;
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 9) {
      stream.error = "truncated header at offset " + std::to_string(at);
      return stream;
    }
    if (bytes.substr(at, 4) != "SKF1") {
      stream.error = "bad magic at offset " + std::to_string(at);
      return stream;
    }
    auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[at + i]); };
    uint8_t type = byte(4);
    if (type < 1 || type > 4) {
      stream.error = "unknown type " + std::to_string(type) + " at offset " + std::to_string(at);
      return stream;
    }
    uint32_t length = (uint32_t{byte(5)} << 24) | (uint32_t{byte(6)} << 16) |
                      (uint32_t{byte(7)} << 8) | uint32_t{byte(8)};
    if (bytes.size() - at - 9 < length) {
      stream.error = "truncated payload at offset " + std::to_string(at);
      return stream;
    }
    stream.messages.push_back({type, std::string(bytes.substr(at + 9, length))});
    at += 9 + length;
  }
  return stream;
}

std::vector<std::string> infoTexts(const FramedStream& stream) {
  std::vector<std::string> texts;
  for (const auto& m : stream.messages)
    if (m.type == 3) texts.push_back(m.payload);
  return texts;
}

}  // namespace sky::test
