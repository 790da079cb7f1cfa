// Which instruction set the export encoders' hot loops run on. Each hot
// loop exists once per path (the same source compiled for each target, or
// intrinsics that repeat the scalar operations in the scalar order), and
// every path gives the same bytes: no fused multiply-add, no reordered
// sums. The program is built for any x86-64; the wider paths are chosen at
// run time from what the processor reports, once per process.
//
// The active path is process-wide and read with one relaxed atomic load per
// band (or per run of rows), so switching it while bands encode is safe but
// meant only for tests and benchmarks, which force each path in turn to
// prove the paths equal.
#pragma once

#include <span>

namespace velumora::exporting {

enum class VectorPath {
  kScalar,  // baseline x86-64 (SSE2)
  kAvx2,    // AVX2, without FMA
  kAvx512,  // AVX-512 F, VL, DQ, BW, without FMA
};

// The widest path this processor runs.
VectorPath best_vector_path();

// Whether this processor runs `path`.
bool runs_vector_path(VectorPath path);

// Every path this processor runs, narrowest first (kScalar always).
std::span<const VectorPath> runnable_vector_paths();

// The path the encoders take now: best_vector_path() unless forced.
VectorPath vector_path();

// Forces `path` (one this processor runs; another is refused and changes
// nothing) and returns the path that was active. For tests and benchmarks.
VectorPath force_vector_path(VectorPath path);

const char* vector_path_name(VectorPath path);

}  // namespace velumora::exporting
