// Eight values side by side, in the vector extension of GCC and Clang: the
// JPEG encoder's eight independent rows, columns or coefficients at once.
// Arithmetic is lane by lane and rounds exactly as the scalar operation
// does (with -ffp-contract=off nothing is fused), so vector code gives the
// bytes of scalar code; the compiler lowers it to the target's width.
#pragma once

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

}  // namespace velumora::exporting
