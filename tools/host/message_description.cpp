/*
 * Turns one framed message into text, either a summary line or a hex listing. describeMessage
 * starts each line with offset, type and payload length, then lets the decoder for the type add
 * its details. A payload that does not decode still gives a line, with the decoder's reason in it
 * and valid set to false, so a caller can print it and go on.
 */
#include "host/message_description.h"

#include <algorithm>

#include "host/audio_payload.h"
#include "host/text_format.h"
#include "host/video_payload.h"

namespace sky::host {

MessageDescription describeMessage(const SkfMessage& message) {
  // Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on some
  // chains of string concatenation.
  std::string line = std::to_string(message.offset);
  line.append(" ").append(typeName(message.type)).append(" ");
  line.append(std::to_string(message.payload.size()));
  // Appends to the line begun above, so a bad payload keeps its offset, type and length. It is
  // called before any decoded detail is added, so no half-described payload appears.
  const auto invalid = [&](const std::string& why) {
    return MessageDescription{line.append(" invalid: ").append(why), false};
  };
  switch (message.type) {
    // A notice gets no detail beyond its length, and is reported as valid whatever that length is.
    case SkfType::kNotice:
      break;
    case SkfType::kInfo:
      line.append(" ").append(jsonString(message.text()));
      break;
    case SkfType::kVideo: {
      const auto video = decodeVideoPayload(message.payload);
      if (!video) return invalid(video.error);
      line += video->key ? " key" : " delta";
      for (const NalUnit& unit : video->units) {
        line.append(" ").append(nalTypeName(unit.type)).append(":");
        line.append(std::to_string(unit.bytes.size()));
      }
      break;
    }
    case SkfType::kAudio: {
      const auto audio = decodeAudioPayload(message.payload);
      if (!audio) return invalid(audio.error);
      line.append(" ").append(std::to_string(audio->sampleRate)).append("Hz ");
      line.append(std::to_string(audio->channels)).append("ch ");
      line.append(std::to_string(audio->bitsPerSample)).append("bit ");
      line.append(std::to_string(audio->frames())).append(" frames");
      break;
    }
  }
  return {line, true};
}

std::string hexBytes(const SkfMessage& message, size_t payloadBytes) {
  const size_t n = message.payload.size();
  // The header is built again from the type and the payload size, not kept from the stream. The
  // length goes highest byte first: 1100 is 0x44c and gives 00 00 04 4c.
  const uint8_t header[kSkfHeaderSize] = {'S',
                                          'K',
                                          'F',
                                          '1',
                                          static_cast<uint8_t>(message.type),
                                          static_cast<uint8_t>(n >> 24),
                                          static_cast<uint8_t>(n >> 16),
                                          static_cast<uint8_t>(n >> 8),
                                          static_cast<uint8_t>(n)};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  // The space goes before a byte, not after it, so the text never ends in one, and the first
  // payload byte is set off from the bar.
  const auto put = [&](uint8_t byte) {
    if (!text.empty()) text += ' ';
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  };
  for (uint8_t byte : header) put(byte);
  if (n == 0) return text;
  text += " |";
  const size_t shown = std::min(n, payloadBytes);
  for (size_t i = 0; i < shown; ++i) put(message.payload[i]);
  // With payloadBytes 0 and a payload present, the text ends in "| ..."; an empty payload has
  // returned above without a bar.
  if (shown < n) text += " ...";
  return text;
}

}  // namespace sky::host
