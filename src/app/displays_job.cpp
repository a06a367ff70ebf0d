#include <cstdio>
#include <future>

#include "app/job_table.h"

namespace sky {

// One line per shareable display: "<id> <x> <y> <width> <height> <name>".
// Nothing at all when the displays cannot be had; the exit code is 0 either way.
int runDisplaysJob(const JobContext& context) {
  auto system = context.platform.screenCapture();
  std::promise<std::optional<ShareableContent>> answer;
  system->getShareableContent(false, true,
                              [&answer](std::optional<ShareableContent> content,
                                        std::optional<Error>) { answer.set_value(std::move(content)); });
  const std::optional<ShareableContent> content = answer.get_future().get();
  if (!content) return 0;
  for (const ShareableDisplay& d : content->displays) {
    std::printf("%u %d %d %u %u %s\n", d.displayID, d.x, d.y, d.width, d.height, d.name.c_str());
  }
  return 0;
}

}  // namespace sky
