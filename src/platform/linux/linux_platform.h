#pragma once
// The one place that picks the Linux backends.

#include "services/platform.h"

namespace sky {

Platform makeLinuxPlatform();

}  // namespace sky
