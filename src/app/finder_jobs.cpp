#include "app/job_table.h"

namespace sky {

// Placeholder until the file-manager work lands: prints nothing.
int runFinderPidJob(const JobContext&) { return 0; }
int runFinderPathJob(const JobContext&) { return 0; }

}  // namespace sky
