#include <cstdio>
#include <memory>

#include "app/job_table.h"

namespace sky {
namespace {

int printAccess(bool granted) {
  std::fputs(granted ? "GRANTED\n" : "DENIED\n", stdout);
  return 0;
}

// Null where the session offers no way to record the screen at all: denied.
std::unique_ptr<ScreenAccess> accessOf(const Platform& platform) {
  return platform.screenAccess ? platform.screenAccess() : nullptr;
}

}  // namespace

int runPermissionStatusJob(const JobContext& context) {
  auto access = accessOf(context.platform);
  return printAccess(access && access->preflight());
}

int runPermissionRequestJob(const JobContext& context) {
  auto access = accessOf(context.platform);
  return printAccess(access && access->request());
}

}  // namespace sky
