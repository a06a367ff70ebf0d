#pragma once
// Media buffers as the capture, encoding and audio code read them: our own
// layer in place of the platform's sample buffers.
//
//   if (!sample.isValid) return;
//   auto status = frameStatus(sample.attachments);       // capture/
//   PixelBufferRef frame = sample.imageBuffer;            // may be null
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

// '420f': bi-planar 4:2:0 8-bit Y'CbCr, full range (NV12 layout).
inline constexpr uint32_t kPixelFormat420f = 875704422;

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
inline constexpr const char* kFrameInfoStatusKey = "SCStreamFrameInfoStatus";  // integer
inline constexpr int64_t kFrameStatusComplete = 0;

// The audio stream description of a buffer.
struct AudioStreamDescription {
  double sampleRate = 0;
  uint32_t channelsPerFrame = 0;
};

// 32-bit float samples read in place: sample i of channel c is
// channels[c][i * stride]. Interleaved stereo is two pointers one float apart
// with stride 2; planar data has stride 1.
struct PcmView {
  std::vector<const float*> channels;
  size_t stride = 1;
  uint32_t frameLength = 0;
};

// What a stream delivers: a screen frame or an audio buffer.
struct SampleBuffer {
  bool isValid = true;
  std::optional<SampleAttachments> attachments;  // absent: no attachments array
  PixelBufferRef imageBuffer;                     // screen samples; may be null

  // Audio samples. `pcm` is absent when the buffer list cannot be had.
  std::optional<AudioStreamDescription> audioFormat;
  std::optional<PcmView> pcm;
  // Keeps the memory that `pcm` points into alive for as long as the sample.
  std::shared_ptr<const void> storage;
};

}  // namespace sky
