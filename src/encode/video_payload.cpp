#include "encode/video_payload.h"

#include <algorithm>
#include <array>
#include <variant>

namespace sky {
namespace {

constexpr std::array<uint8_t, 4> kStartCode{0, 0, 0, 1};
constexpr size_t kLengthPrefixSize = 4;

uint32_t readBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Where the walk over the length-prefixed units stops: the end of the last
// whole unit before a missing prefix, a zero length or a unit that overruns.
// Every unit keeps its size in the payload (the start code takes the place of
// its prefix), so this is also the size of the payload's unit part.
size_t endOfWholeUnits(std::span<const uint8_t> data) {
  size_t p = 0;
  while (p + kLengthPrefixSize <= data.size()) {
    uint32_t n = readBigEndian32(data.data() + p);
    if (n == 0 || n > data.size() - p - kLengthPrefixSize) break;
    p += kLengthPrefixSize + n;
  }
  return p;
}

// The parameter sets that can be read, in index order; an index without an
// answer fails like a platform query that reports an error.
template <typename Visit>
void forEachReadableParameterSet(const FormatDescription& description, Visit visit) {
  size_t count = description.parameterSetCount.value_or(0);
  size_t answered = std::min(count, description.parameterSets.size());
  for (size_t i = 0; i < answered; ++i) {
    const ParameterSetAnswer& answer = description.parameterSets[i];
    if (answer.status != 0 || answer.bytes.data() == nullptr || answer.bytes.empty()) continue;
    visit(answer.bytes);
  }
}

}  // namespace

bool isKeyFrame(const std::optional<SampleAttachments>& attachments) {
  if (!attachments || !attachments->isArrayOfDictionaries || attachments->dictionaries.empty()) {
    return true;
  }
  const AttachmentDictionary& first = attachments->dictionaries.front();
  auto entry = first.find(kNotSyncKey);
  if (entry == first.end()) return true;
  const bool* notSync = std::get_if<bool>(&entry->second);
  return notSync == nullptr || !*notSync;
}

std::optional<MessageBuffer> buildVideoPayload(const CompressedSample& sample) {
  // The data decides first whether anything is sent at all: a dropped frame
  // costs no parameter-set work.
  if (!sample.dataBuffer) return std::nullopt;
  const BlockBufferView& block = *sample.dataBuffer;
  if (block.bytes.empty() || block.copyStatus != 0) return std::nullopt;

  const bool key = isKeyFrame(sample.attachments);
  const FormatDescription* description =
      key && sample.formatDescription ? &*sample.formatDescription : nullptr;

  size_t parameterBytes = 0;
  if (description) {
    forEachReadableParameterSet(*description, [&](std::span<const uint8_t> set) {
      parameterBytes += kStartCode.size() + set.size();
    });
  }
  const size_t unitBytes = endOfWholeUnits(block.bytes);

  MessageBuffer message(MessageType::kVideo, 1 + parameterBytes + unitBytes);
  message.append(static_cast<uint8_t>(key ? 1 : 0));
  if (description) {
    forEachReadableParameterSet(*description, [&](std::span<const uint8_t> set) {
      message.append(kStartCode);
      message.append(set);
    });
  }
  // The units are read in place from the block buffer: one copy into the message.
  const uint8_t* data = block.bytes.data();
  for (size_t p = 0; p < unitBytes;) {
    uint32_t n = readBigEndian32(data + p);
    message.append(kStartCode);
    message.append(std::span(data + p + kLengthPrefixSize, n));
    p += kLengthPrefixSize + n;
  }
  return message;
}

}  // namespace sky
