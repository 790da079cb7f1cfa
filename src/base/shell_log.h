// "shell.log": the native program's own small log of events the user cannot
// see in the web application. Appending never disturbs the caller: every
// failure is swallowed. A file over 262,144 bytes is deleted before the next
// line, so the log stays near 256 KiB.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

namespace velumora {

inline constexpr uintmax_t kShellLogLimit = 262144;

// Appends "{unix seconds} {message}\n" to folder/"shell.log", creating the
// folder when needed. Each line is written with one append.
void append_shell_log(const std::filesystem::path& folder, std::string_view message);
void append_shell_log(const std::filesystem::path& folder, std::string_view message,
                      std::chrono::system_clock::time_point now);

}  // namespace velumora
