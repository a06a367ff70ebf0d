#include <cstdio>

#include "app/job_table.h"
#include "desktop/finder_queries.h"

namespace sky {
namespace {

// Both jobs end with exit code 0 whatever happened; an empty output is the
// only sign of failure.
int printFrom(const JobContext& context, std::string (*output)(Workspace&)) {
  if (auto workspace = context.platform.workspace()) {
    std::fputs(output(*workspace).c_str(), stdout);
  }
  return 0;
}

}  // namespace

int runFinderPidJob(const JobContext& context) { return printFrom(context, finderPidOutput); }
int runFinderPathJob(const JobContext& context) { return printFrom(context, finderPathOutput); }

}  // namespace sky
