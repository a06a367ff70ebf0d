#pragma once
// The video message of one compressed frame: a key-frame flag byte, then an
// Annex B stream (4-byte start codes), with the format description's
// parameter sets ahead of the units of a key frame.
//
//   if (auto message = buildVideoPayload(sample)) output.emit(std::move(*message));
//
// A pure function of the sample's views; safe on any thread.

#include <optional>

#include "channel/message.h"
#include "encode/media.h"

namespace sky {

// Nothing when the frame is to be dropped: no data buffer, an empty one, or a
// copy that fails. A malformed length prefix only ends the walk: the units
// before it still go out.
std::optional<MessageBuffer> buildVideoPayload(const CompressedSample& sample);

// The sample counts as a key frame unless the first attachment dictionary
// holds a boolean NotSync that is true.
bool isKeyFrame(const std::optional<SampleAttachments>& attachments);

}  // namespace sky
