#pragma once
// How many sliced threads x264 encodes a session's frames with.
//
//   params.i_threads = x264ThreadCount(usableCpuCount());

namespace sky {

// The count for a process that may run on usableCpus hardware threads (0
// when unknown): the measured count (the source says why), and never more
// threads than CPUs, since a slice thread that has to wait for a CPU holds up
// the frame it belongs to and only adds switching.
int x264ThreadCount(unsigned usableCpus);

// The CPUs this process may run on: its affinity mask (taskset, cgroup
// cpusets, a container's limits), or the machine's count when the mask cannot
// be read; 0 when neither is known.
unsigned usableCpuCount();

}  // namespace sky
