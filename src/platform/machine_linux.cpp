/*
 * Answers the Machine questions for the running system from sysconf, the thread's affinity mask
 * and the cgroup memory reader; system_machine hands out one instance, made on first use.
 */
#include <sched.h>
#include <unistd.h>

#include "platform/cgroup_memory_linux.h"
#include "platform/machine.h"

namespace velumora::platform {
namespace {

class SysconfMachine final : public Machine {
 public:
  std::optional<uint64_t> memory_bytes() const override {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    // sysconf answers -1 when it cannot tell; zero counts as unknown too.
    if (pages <= 0 || page_size <= 0) return std::nullopt;
    // Example: 4,194,304 pages of 4096 bytes give 17,179,869,184 bytes.
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
  }
  std::optional<uint64_t> memory_limit_bytes() const override { return own_cgroup_memory_limit(); }
  std::optional<unsigned> online_cpus() const override {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (n <= 0) return std::nullopt;
    return static_cast<unsigned>(n);
  }
  std::optional<unsigned> available_cpus() const override {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 asks for the calling thread's own mask.
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
    const int n = CPU_COUNT(&set);
    if (n <= 0) return std::nullopt;
    return static_cast<unsigned>(n);
  }
};

}  // namespace

Machine& system_machine() {
  // A function-local static: built once, thread-safely, on the first call.
  static SysconfMachine machine;
  return machine;
}

}  // namespace velumora::platform
