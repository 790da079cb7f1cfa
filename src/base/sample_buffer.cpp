#include "base/sample_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace velumora {
namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
constexpr size_t kHugeMinimum = size_t{4} << 20;

}  // namespace

void advise_huge_pages(void* memory, size_t bytes) {
  if (bytes < kHugeMinimum) return;
  const auto start = reinterpret_cast<uintptr_t>(memory);
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (start + bytes) & ~(kHugePage - 1);
  if (end <= first) return;
  // The pages are this buffer's own (calloc hands out whole mappings at this
  // size); the advice touches nothing.
  ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace velumora
