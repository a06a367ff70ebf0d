#pragma once
// What makes a screen sample a frame the session keeps.
//
//   if (frameStatus(sample.attachments) != kFrameStatusComplete) return;
//
// Idle, blank, suspended, started and stopped samples carry another status;
// a platform may also leave the attachments out or fill them with anything.

#include <cstdint>
#include <optional>

#include "encode/media.h"

namespace sky {

// The integer status of the first attachment dictionary; none when there is
// no attachments array, it is not an array of dictionaries, it is empty, or
// the status is missing or not an integer.
std::optional<int64_t> frameStatus(const std::optional<SampleAttachments>& attachments);

}  // namespace sky
