/*
 * Maps a message type to a short printable word; a value outside the enum falls through to "?".
 */
#include "host/skf_message.h"

namespace sky::host {

std::string_view typeName(SkfType type) {
  switch (type) {
    case SkfType::kVideo:
      return "video";
    case SkfType::kNotice:
      return "notice";
    case SkfType::kInfo:
      return "info";
    case SkfType::kAudio:
      return "audio";
  }
  return "?";
}

}  // namespace sky::host
