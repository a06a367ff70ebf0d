/*
 * Sets the process's THP-disable flag through prctl, where 0 means success.
 */
#include "runtime/huge_pages.h"

#include <sys/prctl.h>

namespace sky {

bool declineTransparentHugePages() { return prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) == 0; }

}  // namespace sky
