#include "app/job_table.h"

namespace sky {

// Placeholder until the clipboard work lands: prints nothing.
int runClipChangeJob(const JobContext&) { return 0; }
int runClipTextJob(const JobContext&) { return 0; }
int runClipSetTextJob(const JobContext&) { return 0; }
int runClipFilesJob(const JobContext&) { return 0; }
int runClipSetFilesJob(const JobContext&) { return 0; }

}  // namespace sky
