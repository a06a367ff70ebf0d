#pragma once
// Standard input, output and error are where the host put them, or /dev/null.
//
//   int main(...) { sky::openMissingStandardDescriptors(); ... }
//
// A process started with descriptor 0, 1 or 2 closed would hand that number to
// the first descriptor it opens (an eventfd, a socket), and framed output
// would go into it. Call this first thing, before anything opens a descriptor.

namespace sky {

// Opens /dev/null onto each of 0, 1 and 2 that is closed; the others are left
// as they are. False when one could not be opened (it then stays closed).
bool openMissingStandardDescriptors();

}  // namespace sky
