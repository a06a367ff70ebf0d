#include "app/job_table.h"

namespace sky {

// Placeholder until the X11 capture backend lands: prints nothing.
int runDisplaysJob(const JobContext&) { return 0; }

}  // namespace sky
