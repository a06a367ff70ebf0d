/*
 * Feeds a whole byte stream to the host's reader in one call and copies the messages into plain
 * test structs. Messages gathered before a fault are still returned, beside the error text.
 */
#include "support/framed_reader.h"

#include "host/skf_stream_reader.h"

namespace sky::test {

FramedStream parseFramedStream(std::string_view bytes) {
  host::SkfStreamReader reader;
  std::vector<host::SkfMessage> messages;
  // finish() is asked only when feed() accepted the bytes.
  const bool whole =
      reader.feed({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, messages) &&
      reader.finish();
  FramedStream stream;
  if (!whole) stream.error = reader.error();
  for (const auto& m : messages)
    stream.messages.push_back({static_cast<uint8_t>(m.type), std::string(m.text())});
  return stream;
}

std::vector<std::string> infoTexts(const FramedStream& stream) {
  std::vector<std::string> texts;
  for (const auto& m : stream.messages)
    if (m.type == 3) texts.push_back(m.payload);
  return texts;
}

}  // namespace sky::test
