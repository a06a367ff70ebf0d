#pragma once
// Media buffers as the encoding code reads them: our own layer in place of
// the platform's sample buffers.
//
// Anything a platform may leave out is optional here, so the rules about
// missing parts are tested with hand-made samples.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/pixel_buffer.h"

namespace sky {

// A time as a value over a timescale (value / timescale seconds).
struct MediaTime {
  int64_t value = 0;
  int32_t timescale = 0;  // 0: an invalid time
  bool isValid() const { return timescale != 0; }
};
inline constexpr MediaTime kInvalidTime{};

// Values of the attachment dictionaries that we read.
using AttachmentValue = std::variant<bool, int64_t, double, std::string>;
using AttachmentDictionary = std::map<std::string, AttachmentValue>;

// A sample's attachments array. `isArrayOfDictionaries` false stands for an
// array whose elements are not all dictionaries keyed by strings.
struct SampleAttachments {
  bool isArrayOfDictionaries = true;
  std::vector<AttachmentDictionary> dictionaries;
};

// Keys of the first attachment dictionary.
inline constexpr const char* kNotSyncKey = "NotSync";                         // boolean

// One parameter set of a format description, as the platform answers for an
// index: a status (0 success) and the bytes without start code.
struct ParameterSetAnswer {
  int32_t status = 0;
  std::span<const uint8_t> bytes;
};

struct FormatDescription {
  // Answer of the count query (index 0, count only); no value: it yielded nothing.
  std::optional<size_t> parameterSetCount;
  // Answers by index; an index without an entry answers with a failure status.
  std::vector<ParameterSetAnswer> parameterSets;
};

// The compressed data: length-prefixed NAL units. `copyStatus` non-zero means
// the copy out of the buffer fails.
struct BlockBufferView {
  std::span<const uint8_t> bytes;
  int32_t copyStatus = 0;
};

// A compressed frame as the compression session hands it to the output
// handler. Views only: valid for the duration of that call.
struct CompressedSample {
  std::optional<SampleAttachments> attachments;
  std::optional<FormatDescription> formatDescription;
  std::optional<BlockBufferView> dataBuffer;
};

}  // namespace sky
