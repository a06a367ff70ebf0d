#pragma once
// Float samples to signed 16-bit little-endian PCM: s x 32767 in single
// precision, clamped to -32768..32767, truncated toward zero; NaN becomes 0.
//
//   convertSamplesToPcm16(out, interleaved, 2 * frames);        // one run of samples
//   convertPlanesToPcm16(out, left, right, frames);             // interleaved on the way out
//
// `out` needs 2 bytes per sample written and may have any alignment. The
// kernels below pick vector code for the processor at run time; every kernel
// gives the same bytes as pcm16FromSample applied sample by sample.

#include <cstddef>
#include <cstdint>
#include <span>

namespace sky {

int16_t pcm16FromSample(float sample);

void convertSamplesToPcm16(uint8_t* out, const float* in, size_t count);
void convertPlanesToPcm16(uint8_t* out, const float* left, const float* right, size_t frames);
// Any layout: frame i is left[i * stride], right[i * stride].
void convertStridedToPcm16(uint8_t* out, const float* left, const float* right, size_t stride,
                           size_t frames);

// One instruction-set variant of the two vector kernels, for tests that check
// each variant the processor has.
struct Pcm16Kernels {
  const char* name;
  void (*samples)(uint8_t* out, const float* in, size_t count);
  void (*planes)(uint8_t* out, const float* left, const float* right, size_t frames);
};
// The variants this processor can run, the portable one first.
std::span<const Pcm16Kernels> availablePcm16Kernels();

}  // namespace sky
