#include "host/message_description.h"

#include "host/audio_payload.h"
#include "host/text_format.h"
#include "host/video_payload.h"

namespace sky::host {

MessageDescription describeMessage(const SkfMessage& message) {
  std::string line = std::to_string(message.offset) + " " + std::string(typeName(message.type)) +
                     " " + std::to_string(message.payload.size());
  const auto invalid = [&](const std::string& why) {
    return MessageDescription{line + " invalid: " + why, false};
  };
  switch (message.type) {
    case SkfType::kNotice:
      break;
    case SkfType::kInfo:
      line += " " + jsonString(message.text());
      break;
    case SkfType::kVideo: {
      const auto video = decodeVideoPayload(message.payload);
      if (!video) return invalid(video.error);
      line += video->key ? " key" : " delta";
      for (const NalUnit& unit : video->units) {
        line += " " + nalTypeName(unit.type) + ":" + std::to_string(unit.bytes.size());
      }
      break;
    }
    case SkfType::kAudio: {
      const auto audio = decodeAudioPayload(message.payload);
      if (!audio) return invalid(audio.error);
      line += " " + std::to_string(audio->sampleRate) + "Hz " + std::to_string(audio->channels) +
              "ch " + std::to_string(audio->bitsPerSample) + "bit " +
              std::to_string(audio->frames()) + " frames";
      break;
    }
  }
  return {line, true};
}

}  // namespace sky::host
