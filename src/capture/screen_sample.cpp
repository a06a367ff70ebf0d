/*
 * Looks up a sample's frame status, giving up with nullopt at the first piece that is absent or
 * mistyped.
 */
#include "capture/screen_sample.h"

namespace sky {

std::optional<int64_t> frameStatus(const std::optional<SampleAttachments>& attachments) {
  if (!attachments || !attachments->isArrayOfDictionaries || attachments->dictionaries.empty()) {
    return std::nullopt;
  }
  const AttachmentDictionary& first = attachments->dictionaries.front();
  auto entry = first.find(kFrameInfoStatusKey);
  if (entry == first.end()) return std::nullopt;
  // get_if gives null when another type is held, where std::get would throw.
  const int64_t* status = std::get_if<int64_t>(&entry->second);
  if (!status) return std::nullopt;
  return *status;
}

}  // namespace sky
