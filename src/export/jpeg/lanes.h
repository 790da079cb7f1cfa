// Eight values side by side, in the vector extension of GCC and Clang: the
// JPEG encoder's eight independent rows, columns or coefficients at once.
// Arithmetic is lane by lane and rounds exactly as the scalar operation
// does (with -ffp-contract=off nothing is fused), so vector code gives the
// bytes of scalar code; the compiler lowers it to the target's width.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace velumora::exporting {

inline constexpr size_t kLaneCount = 8;

using DoubleLanes = double __attribute__((vector_size(kLaneCount * sizeof(double))));
using FloatLanes = float __attribute__((vector_size(kLaneCount * sizeof(float))));
using Int32Lanes = int32_t __attribute__((vector_size(kLaneCount * sizeof(int32_t))));
using Int64Lanes = int64_t __attribute__((vector_size(kLaneCount * sizeof(int64_t))));

// Lanes go in and out by reference: passing vectors wider than the
// target's registers by value is an ABI detail the compiler warns about.

// Eight floats from memory, widened to double.
inline void load_widened(const float* from, DoubleLanes& to) {
  FloatLanes lanes;
  std::memcpy(&lanes, from, sizeof lanes);
  to = __builtin_convertvector(lanes, DoubleLanes);
}

// Each lane rounded to single precision, written to memory.
inline void store_narrowed(const DoubleLanes& lanes, float* to) {
  const FloatLanes narrowed = __builtin_convertvector(lanes, FloatLanes);
  std::memcpy(to, &narrowed, sizeof narrowed);
}

// The instruction set a function that uses the lanes is compiled for:
// kAvx2 and kAvx512 only inside functions that target them.
enum class LaneIsa { kPortable, kAvx2, kAvx512 };

// GCC 12 widens eight floats or int32 to double in two halves joined by
// shuffles, even where AVX-512 has one instruction for it: these do it in
// one. Conversions only, so they give the values of the portable code.
// The zero-masked forms with every lane selected: the plain ones start
// from an undefined register, which GCC 12 reports as uninitialised.
inline constexpr __mmask8 kAllLanes = 0xFF;
[[gnu::target("avx512f")]] inline void widen_avx512(const FloatLanes& lanes, DoubleLanes& to) {
  to = DoubleLanes(_mm512_maskz_cvtps_pd(kAllLanes, __m256(lanes)));
}
[[gnu::target("avx512f")]] inline void widen_avx512(const Int32Lanes& lanes, DoubleLanes& to) {
  to = DoubleLanes(_mm512_maskz_cvtepi32_pd(kAllLanes, __m256i(lanes)));
}

// Eight floats or int32 as doubles (exact).
template <LaneIsa kIsa, class Lanes>
inline void widen(const Lanes& lanes, DoubleLanes& to) {
  if constexpr (kIsa == LaneIsa::kAvx512) {
    widen_avx512(lanes, to);
  } else {
    to = __builtin_convertvector(lanes, DoubleLanes);
  }
}

// Each lane rounded to single precision and kept in double: the value a
// store_narrowed then load_widened pair gives, without the memory.
template <LaneIsa kIsa>
inline void round_to_float(DoubleLanes& lanes) {
  widen<kIsa>(__builtin_convertvector(lanes, FloatLanes), lanes);
}

// --- AVX2 data movement ----------------------------------------------------
// Only moves and integer steps, never arithmetic on the values: a function
// that uses them gives the bytes of one that does not. Each is compiled for
// AVX2 and may be called only from code that runs on the AVX2 or AVX-512
// path: they are inlined (flatten) into the band encoder's functions that
// target AVX2 or AVX-512.

// columns[k] = {rows[0][k], ..., rows[7][k]}: an 8 × 8 transpose of floats.
[[gnu::target("avx2")]] inline void transpose_avx2(const FloatLanes (&rows)[8], FloatLanes (&columns)[8]) {
  const __m256 t0 = _mm256_unpacklo_ps(__m256(rows[0]), __m256(rows[1]));
  const __m256 t1 = _mm256_unpackhi_ps(__m256(rows[0]), __m256(rows[1]));
  const __m256 t2 = _mm256_unpacklo_ps(__m256(rows[2]), __m256(rows[3]));
  const __m256 t3 = _mm256_unpackhi_ps(__m256(rows[2]), __m256(rows[3]));
  const __m256 t4 = _mm256_unpacklo_ps(__m256(rows[4]), __m256(rows[5]));
  const __m256 t5 = _mm256_unpackhi_ps(__m256(rows[4]), __m256(rows[5]));
  const __m256 t6 = _mm256_unpacklo_ps(__m256(rows[6]), __m256(rows[7]));
  const __m256 t7 = _mm256_unpackhi_ps(__m256(rows[6]), __m256(rows[7]));
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 transposed[8] = {
      _mm256_permute2f128_ps(u0, u4, 0x20), _mm256_permute2f128_ps(u1, u5, 0x20),
      _mm256_permute2f128_ps(u2, u6, 0x20), _mm256_permute2f128_ps(u3, u7, 0x20),
      _mm256_permute2f128_ps(u0, u4, 0x31), _mm256_permute2f128_ps(u1, u5, 0x31),
      _mm256_permute2f128_ps(u2, u6, 0x31), _mm256_permute2f128_ps(u3, u7, 0x31)};
  for (size_t k = 0; k < 8; ++k) columns[k] = FloatLanes(transposed[k]);
}

// Bit i set when lane i is not 0.
[[gnu::target("avx2")]] inline uint32_t nonzero_lanes_avx2(const Int32Lanes& lanes) {
  const __m256i zero = _mm256_cmpeq_epi32(__m256i(lanes), _mm256_setzero_si256());
  return static_cast<uint32_t>(~_mm256_movemask_ps(_mm256_castsi256_ps(zero))) & 0xFFu;
}

// The four bytes at base + offsets[i] in lane i (little-endian), for eight
// offsets at once. Every byte read must lie inside the caller's buffer.
[[gnu::target("avx2")]] inline void gather_words_avx2(const uint8_t* base, const Int32Lanes& offsets,
                                                      Int32Lanes& words) {
  words = Int32Lanes(_mm256_i32gather_epi32(reinterpret_cast<const int*>(base), __m256i(offsets), 1));
}

}  // namespace velumora::exporting
