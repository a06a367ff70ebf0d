#include "audio/pcm16_conversion.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define SKY_PCM16_X86 1
#endif

namespace sky {
namespace {

void put16(uint8_t* out, int16_t value) {
  auto v = static_cast<uint16_t>(value);
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
}

void samplesPortable(uint8_t* out, const float* in, size_t count) {
  for (size_t i = 0; i < count; ++i) put16(out + 2 * i, pcm16FromSample(in[i]));
}

void planesPortable(uint8_t* out, const float* left, const float* right, size_t frames) {
  for (size_t i = 0; i < frames; ++i) {
    put16(out + 4 * i, pcm16FromSample(left[i]));
    put16(out + 4 * i + 2, pcm16FromSample(right[i]));
  }
}

#if SKY_PCM16_X86
// The vector forms scale to 32-bit integers that are exact wherever the
// result fits 16 bits: NaN is zeroed and the top clamped before the
// conversion, while everything below -32768 (down to -infinity, which the
// conversion turns into INT32_MIN) is left to the signed saturation of the
// 16-bit pack. x86 stores are little-endian, as the payload is.

__m128i scaleSse2(__m128 samples) {
  const __m128 scale = _mm_set1_ps(32767.0f);
  __m128 v = _mm_mul_ps(samples, scale);
  v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
  v = _mm_min_ps(v, scale);
  return _mm_cvttps_epi32(v);
}

void samplesSse2(uint8_t* out, const float* in, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m128i packed =
        _mm_packs_epi32(scaleSse2(_mm_loadu_ps(in + i)), scaleSse2(_mm_loadu_ps(in + i + 4)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), packed);
  }
  samplesPortable(out + 2 * i, in + i, count - i);
}

void planesSse2(uint8_t* out, const float* left, const float* right, size_t frames) {
  size_t i = 0;
  for (; i + 8 <= frames; i += 8) {
    __m128i l =
        _mm_packs_epi32(scaleSse2(_mm_loadu_ps(left + i)), scaleSse2(_mm_loadu_ps(left + i + 4)));
    __m128i r =
        _mm_packs_epi32(scaleSse2(_mm_loadu_ps(right + i)), scaleSse2(_mm_loadu_ps(right + i + 4)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_unpacklo_epi16(l, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i + 16), _mm_unpackhi_epi16(l, r));
  }
  planesPortable(out + 4 * i, left + i, right + i, frames - i);
}

__attribute__((target("avx2"))) __m256i scaleAvx2(__m256 samples) {
  const __m256 scale = _mm256_set1_ps(32767.0f);
  __m256 v = _mm256_mul_ps(samples, scale);
  v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q));
  v = _mm256_min_ps(v, scale);
  return _mm256_cvttps_epi32(v);
}

__attribute__((target("avx2"))) void samplesAvx2(uint8_t* out, const float* in, size_t count) {
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    // The pack works per 128-bit lane; the permute puts the quarters back in order.
    __m256i packed = _mm256_packs_epi32(scaleAvx2(_mm256_loadu_ps(in + i)),
                                        scaleAvx2(_mm256_loadu_ps(in + i + 8)));
    packed = _mm256_permute4x64_epi64(packed, 0b11'01'10'00);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i), packed);
  }
  samplesSse2(out + 2 * i, in + i, count - i);
}

__attribute__((target("avx2"))) void planesAvx2(uint8_t* out, const float* left, const float* right,
                                                size_t frames) {
  size_t i = 0;
  for (; i + 16 <= frames; i += 16) {
    // Per lane the packs hold frames 0-3 and 8-11, then 4-7 and 12-15, so the
    // unpacks come out as frames 0-7 and 8-15 in order.
    __m256i l = _mm256_packs_epi32(scaleAvx2(_mm256_loadu_ps(left + i)),
                                   scaleAvx2(_mm256_loadu_ps(left + i + 8)));
    __m256i r = _mm256_packs_epi32(scaleAvx2(_mm256_loadu_ps(right + i)),
                                   scaleAvx2(_mm256_loadu_ps(right + i + 8)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_unpacklo_epi16(l, r));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i + 32), _mm256_unpackhi_epi16(l, r));
  }
  planesSse2(out + 4 * i, left + i, right + i, frames - i);
}
#endif

struct Registry {
  std::array<Pcm16Kernels, 3> all{};
  size_t count = 0;
  const Pcm16Kernels* best = nullptr;

  Registry() {
    all[count++] = {"portable", samplesPortable, planesPortable};
#if SKY_PCM16_X86
    all[count++] = {"sse2", samplesSse2, planesSse2};
    if (__builtin_cpu_supports("avx2")) all[count++] = {"avx2", samplesAvx2, planesAvx2};
#endif
    best = &all[count - 1];
  }
};

const Registry& registry() {
  static const Registry kernels;
  return kernels;
}

}  // namespace

int16_t pcm16FromSample(float sample) {
  float v = sample * 32767.0f;
  // Written so that a NaN fails both comparisons and is caught by the last one.
  v = v > 32767.0f ? 32767.0f : v;
  v = v < -32768.0f ? -32768.0f : v;
  v = v == v ? v : 0.0f;
  return static_cast<int16_t>(v);
}

void convertSamplesToPcm16(uint8_t* out, const float* in, size_t count) {
  registry().best->samples(out, in, count);
}

void convertPlanesToPcm16(uint8_t* out, const float* left, const float* right, size_t frames) {
  registry().best->planes(out, left, right, frames);
}

void convertStridedToPcm16(uint8_t* out, const float* left, const float* right, size_t stride,
                           size_t frames) {
  if (stride == 2 && right == left + 1) return convertSamplesToPcm16(out, left, 2 * frames);
  if (stride == 1) return convertPlanesToPcm16(out, left, right, frames);
  for (size_t i = 0; i < frames; ++i) {
    put16(out + 4 * i, pcm16FromSample(left[i * stride]));
    put16(out + 4 * i + 2, pcm16FromSample(right[i * stride]));
  }
}

std::span<const Pcm16Kernels> availablePcm16Kernels() {
  const Registry& r = registry();
  return {r.all.data(), r.count};
}

}  // namespace sky
