// Thread names. The program names its threads with its own full names
// ("velumora-export-12"); Linux keeps at most 15 bytes, so the kernel gets a
// shortened form that keeps the trailing index ("velumora-exp-12").
#pragma once

#include <string>
#include <string_view>
#include <thread>

namespace velumora {

inline constexpr size_t kMaxOsThreadName = 15;

// The name given to the OS for `name`: unchanged when it fits, otherwise the
// part after the last "-" is kept whole and the front is cut to fit. A tail
// that alone is too long keeps its last 15 bytes.
std::string os_thread_name(std::string_view name);

// The same, keeping the last `kept` bytes of `name` whole instead of the
// part after its last "-": for names that end in a key which may itself hold
// dashes ("velumora-prefetch-" and a volume key, kept with its "-").
std::string os_thread_name(std::string_view name, size_t kept);

// Names the calling thread: keeps `name` for current_thread_name() and sets
// the OS name to os_thread_name(name).
void set_current_thread_name(std::string_view name);
// The same with the OS name os_thread_name(name, kept).
void set_current_thread_name(std::string_view name, size_t kept);

// Gives the OS name os_thread_name(name) to another thread, so that the
// name shows from the moment its creator returns.
void set_os_thread_name(std::thread& thread, std::string_view name);

// The full name given by set_current_thread_name, or empty.
const std::string& current_thread_name();

}  // namespace velumora
