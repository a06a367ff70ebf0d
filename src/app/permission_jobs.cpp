#include <cstdio>

#include "app/job_table.h"

namespace sky {
namespace {

int printAccess(bool granted) {
  std::fputs(granted ? "GRANTED\n" : "DENIED\n", stdout);
  return 0;
}

}  // namespace

int runPermissionStatusJob(const JobContext& context) {
  return printAccess(context.platform.screenAccess()->preflight());
}

int runPermissionRequestJob(const JobContext& context) {
  return printAccess(context.platform.screenAccess()->request());
}

}  // namespace sky
