#pragma once
// Whether the process could have a little more of what a start needs, now.
//
//   if (auto shortage = resourceShortageNow()) ... the failure was the shortage's
//
// Libraries that fail for want of a descriptor or of address space seldom
// say so: libpulse reports a refused connection or a protocol error, xcb a
// failed connection. Asked right after such a failure, this tells the cause.

#include <cstddef>
#include <optional>

#include "base/error.h"

namespace sky {

// True when fewer than `count` descriptors (at most 64) can be opened at this
// moment under the process's limit. Opens and closes up to `count` of them.
bool fewerDescriptorsFreeThan(int count);

// True when `bytes` of address space more cannot be mapped at this moment
// (a limit such as `ulimit -v`). Maps them without memory behind, and unmaps.
bool lessAddressSpaceFreeThan(size_t bytes);

// Descriptors first, then address space: whether fewer than `descriptors`
// descriptors, or less than `bytes` of address space, are free now. None
// when neither is short.
std::optional<Shortage> resourceShortageNow(size_t bytes, int descriptors);

}  // namespace sky
