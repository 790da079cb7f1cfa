// Facts about the machine: physical memory and processors, and the memory
// limit of the process's control group. Read on demand; the Linux
// implementation asks sysconf and the cgroup file system.
#pragma once

#include <cstdint>
#include <optional>

namespace velumora::platform {

class Machine {
 public:
  virtual ~Machine() = default;
  // Physical memory in bytes; absent when the system does not tell.
  virtual std::optional<uint64_t> memory_bytes() const = 0;
  // The memory limit set on the process's control group (or one above it)
  // in bytes; absent when none is set or the system does not tell.
  virtual std::optional<uint64_t> memory_limit_bytes() const = 0;
  // Processors online; absent when the system does not tell.
  virtual std::optional<unsigned> online_cpus() const = 0;
  // Processors this process may run on; absent when the system does not tell.
  virtual std::optional<unsigned> available_cpus() const = 0;
};

// The memory this process may use: the smaller of physical memory and the
// control group's limit, whichever are known; absent when neither is.
std::optional<uint64_t> usable_memory_bytes(const Machine& machine);

Machine& system_machine();

}  // namespace velumora::platform
