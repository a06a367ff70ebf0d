#pragma once
// The JSON summary of a capture, one key a line so that a script can pick a
// value with grep or sed as well as with a JSON tool.
//
//   std::cout << captureSummaryJson(recorder.totals(), run);
//
//   {
//     "frames": 150,
//     "key_frames": 2,
//     ...
//   }

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/capture_recorder.h"
#include "host/helper_process.h"

namespace sky::host {

struct CaptureRun {
  std::string helper;
  std::vector<std::string> helperArguments;  // after the job word
  std::string policy;
  uint64_t startNs = 0;  // the helper was started
  uint64_t endNs = 0;    // the capture ended: the host asked it to stop, or the helper ended
  std::optional<ExitStatus> status;
  std::string streamError;
  std::string helperErrorOutput;
  std::string fileError;
};

// Rates are over the video's own span, from the first video message to the
// end of the capture (or the last frame, if later), so a slow start does not
// lower them.
std::string captureSummaryJson(const CaptureTotals& totals, const CaptureRun& run);

}  // namespace sky::host
