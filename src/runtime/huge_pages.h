#pragma once
// Transparent huge pages declined for this process, for the capture job:
//
//   sky::declineTransparentHugePages();   // before the encoder allocates
//
// libx264 asks for huge pages (madvise) on every allocation of 2 MiB or
// more, its bit-stream buffers among them: one of 8 MiB per sliced thread at
// 1080p and a 12 MiB one for the access unit, of which a frame writes a few
// tens of kilobytes. Each huge page touched is 2 MiB resident: at 1080p they
// held 11 MiB (30 fps) to 19 MiB (60 fps) that 4 KiB pages do not, for no
// measurable CPU. Frame planes, touched whole, cost the same either way. The setting is the
// process's (prctl), kept across fork and exec.

namespace sky {

// False when the kernel refuses it (older than 3.15); nothing else changes.
bool declineTransparentHugePages();

}  // namespace sky
