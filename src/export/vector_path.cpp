/*
 * Finds once per process which encoder paths the processor runs and keeps the active one in a
 * single atomic: paths() lists the runnable ones narrowest first, best_vector_path takes the last
 * entry, and force_vector_path swaps the active value.
 */
#include "export/vector_path.h"

#include <array>
#include <atomic>

namespace velumora::exporting {
namespace {

bool cpu_runs(VectorPath path) {
  switch (path) {
    case VectorPath::kScalar:
      return true;
    case VectorPath::kAvx2:
      return __builtin_cpu_supports("avx2");
    case VectorPath::kAvx512:
      // AVX-512 counts only when all four subsets are reported.
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
             __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
  }
  return false;
}

struct Paths {
  std::array<VectorPath, 3> runnable{};
  size_t count = 0;
};

const Paths& paths() {
  // A function-local static: C++ initialises it once even if several threads call first, so the
  // processor is queried once.
  static const Paths found = [] {
    Paths p;
    for (VectorPath path : {VectorPath::kScalar, VectorPath::kAvx2, VectorPath::kAvx512}) {
      if (cpu_runs(path)) p.runnable[p.count++] = path;
    }
    return p;
  }();
  return found;
}

// The one process-wide choice: the processor does not change under us.
std::atomic<VectorPath>& active() {
  static std::atomic<VectorPath> path{best_vector_path()};
  return path;
}

}  // namespace

// kScalar always runs, so count is at least 1 and the index never goes below zero.
VectorPath best_vector_path() { return paths().runnable[paths().count - 1]; }

bool runs_vector_path(VectorPath path) {
  for (VectorPath p : runnable_vector_paths()) {
    if (p == path) return true;
  }
  return false;
}

std::span<const VectorPath> runnable_vector_paths() { return {paths().runnable.data(), paths().count}; }

VectorPath vector_path() { return active().load(std::memory_order_relaxed); }

VectorPath force_vector_path(VectorPath path) {
  if (!runs_vector_path(path)) return vector_path();
  // Relaxed order is enough here: no other data is published with the value.
  return active().exchange(path, std::memory_order_relaxed);
}

const char* vector_path_name(VectorPath path) {
  switch (path) {
    case VectorPath::kScalar:
      return "scalar";
    case VectorPath::kAvx2:
      return "avx2";
    case VectorPath::kAvx512:
      return "avx512";
  }
  // Also reached for a value outside the enum.
  return "?";
}

}  // namespace velumora::exporting
