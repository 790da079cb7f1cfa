// The memory limit of this process's control group on Linux, for
// machine_linux.cpp. Reads cgroup v1 ("memory.limit_in_bytes" of the memory
// hierarchy) or v2 ("memory.max" of the unified hierarchy): the process's
// own group and every group above it up to the mount point, since each
// limits the groups below it. Plain file reads; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velumora::platform {

// The smallest limit set on the process's group or a group above it, in
// bytes; absent when none is set ("max", or v1's page-counter maximum) or
// nothing can be read. `proc_cgroup` is the text of /proc/self/cgroup and
// `mountinfo` that of /proc/self/mountinfo; the limit files are read under
// the mount points that `mountinfo` names. The v1 memory hierarchy wins
// when a system mounts both.
std::optional<uint64_t> cgroup_memory_limit(std::string_view proc_cgroup, std::string_view mountinfo);

// The same for this process, from /proc/self.
std::optional<uint64_t> own_cgroup_memory_limit();

}  // namespace velumora::platform
