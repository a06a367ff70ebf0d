#include <cstdio>

#include "app/job_table.h"
#include "app/probe_report.h"

namespace sky {

DisplayList listDisplaysOf(const Platform& platform) {
  auto source = platform.screenSource ? platform.screenSource() : nullptr;
  if (!source) return Error(CaptureErrc::kScreenCaptureUnavailable);
  return source->listDisplays();
}

// One line per display: "<id> <x> <y> <width> <height> <name>". Nothing at
// all when the displays cannot be had; the exit code is 0 either way.
int runDisplaysJob(const JobContext& context) {
  const DisplayList listed = listDisplaysOf(context.platform);
  if (listed) {
    for (const DisplayInfo& d : listed.value()) std::printf("%s\n", displayLine(d).c_str());
  }
  return 0;
}

}  // namespace sky
