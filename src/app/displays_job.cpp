#include <cstdio>
#include <future>

#include "app/job_table.h"

namespace sky {

// One line per display: "<id> <x> <y> <width> <height> <name>". Nothing at
// all when the displays cannot be had; the exit code is 0 either way.
int runDisplaysJob(const JobContext& context) {
  auto source = context.platform.screenSource ? context.platform.screenSource() : nullptr;
  if (!source) return 0;
  std::promise<DisplayList> answer;
  source->listDisplays([&answer](DisplayList listed) { answer.set_value(std::move(listed)); });
  const DisplayList listed = answer.get_future().get();
  const auto* displays = std::get_if<std::vector<DisplayInfo>>(&listed);
  if (!displays) return 0;
  for (const DisplayInfo& d : *displays) {
    std::printf("%u %d %d %d %d %s\n", d.id, d.bounds.x, d.bounds.y, d.bounds.width,
                d.bounds.height, d.name.c_str());
  }
  return 0;
}

}  // namespace sky
