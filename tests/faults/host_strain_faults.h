#pragma once
// Faults of a host under strain, for the table of fault scenarios; each
// brings its fault about on a rig whose READY has been read, checks what it
// must while the run goes on, and ends by sending Q.
//
//   {.fault = stallTenSecondsWithAudio, .expected = {.exitCode = 0, .within = 1500ms}}

#include "faults/fault_rig.h"

namespace sky::test {

// With `audio` and a tone playing: ten seconds without a read, then reading
// again. The helper's resident memory settles within the first two seconds of
// the stall, a few MB above what it was, and grows no more; what the host
// reads in the first second after it is at most what the pipe held, half a
// second that waited, and the second itself.
void stallTenSecondsWithAudio(FaultRig& rig);

// With `audio` and a tone playing, five seconds of SIGSTOP, then SIGCONT:
// of the helper itself (the audio server records on meanwhile and sends it
// all at once after), or, on a rig with its own audio server, of that server
// (which renders the time it missed as it comes back). Either way what the
// host reads in the seconds after is the audio of those seconds and at most
// half a second before them: the rest is older than the bound, and dropped.
void stopTheHelperFiveSecondsWithAudio(FaultRig& rig);
void freezeTheAudioServerFiveSeconds(FaultRig& rig);

// With every core busy: ten bursts of E and K, five times each within 100 ms.
// Each burst is answered within its own half second by a key frame with its
// parameter sets from which ffmpeg decodes without a word; so is the whole
// stream. (That no ERR text comes is the table's own check.)
void eAndKBurstsOnABusyMachine(FaultRig& rig);

// On a still screen: two seconds without a read while writing E and K lines
// at up to a million a second, then reading again. The helper reads no
// further than it can carry out: the host's writes block, its memory stays
// where it was, and once the host reads again what the host did manage to
// write is done with quickly; notices and key frames then come at the still
// screen's own pace.
void floodWhileNotReading(FaultRig& rig);

}  // namespace sky::test
