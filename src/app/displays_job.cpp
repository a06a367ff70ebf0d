#include <cstdio>
#include <future>

#include "app/job_table.h"
#include "app/probe_report.h"

namespace sky {

DisplayList listDisplaysOf(const Platform& platform) {
  auto source = platform.screenSource ? platform.screenSource() : nullptr;
  if (!source) return Error(CaptureErrc::kScreenCaptureUnavailable);
  std::promise<DisplayList> answer;
  source->listDisplays([&answer](DisplayList listed) { answer.set_value(std::move(listed)); });
  return answer.get_future().get();
}

// One line per display: "<id> <x> <y> <width> <height> <name>". Nothing at
// all when the displays cannot be had; the exit code is 0 either way.
int runDisplaysJob(const JobContext& context) {
  const DisplayList listed = listDisplaysOf(context.platform);
  if (const auto* displays = std::get_if<std::vector<DisplayInfo>>(&listed)) {
    for (const DisplayInfo& d : *displays) std::printf("%s\n", displayLine(d).c_str());
  }
  return 0;
}

}  // namespace sky
