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

// Standard error is the host's for the usage text alone, yet libraries we
// link write their own complaints to descriptor 2, some with no way to turn
// them off (x264 of an allocation that failed, libpulse of a descriptor
// shortage). This moves the host's standard error to a descriptor of its own
// (closed on exec) and puts /dev/null on 2; a sanitizer build sends its
// reports to the moved one too. Once, first thing, after
// openMissingStandardDescriptors(). Without a descriptor to spare nothing
// changes.
void setStandardErrorAside();
// Where the host's standard error is: the descriptor setStandardErrorAside()
// moved it to, or 2.
int hostStandardError();

}  // namespace sky
