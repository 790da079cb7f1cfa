// Facts about the machine: physical memory and processors. Read on demand;
// the Linux implementation asks sysconf.
#pragma once

#include <cstdint>
#include <optional>

namespace velumora::platform {

class Machine {
 public:
  virtual ~Machine() = default;
  // Physical memory in bytes; absent when the system does not tell.
  virtual std::optional<uint64_t> memory_bytes() const = 0;
  // Processors online; absent when the system does not tell.
  virtual std::optional<unsigned> online_cpus() const = 0;
  // Processors this process may run on; absent when the system does not tell.
  virtual std::optional<unsigned> available_cpus() const = 0;
};

Machine& system_machine();

}  // namespace velumora::platform
