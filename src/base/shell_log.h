// "shell.log": the native program's own small log of events the user cannot
// see in the web application. Appending never disturbs the caller: every
// failure is swallowed, and a line the log cannot take (a read-only or
// missing folder, a folder at its name) goes to the error stream instead,
// so that it still reaches someone. A file over 262,144 bytes is deleted
// before the next line, so the log stays near 256 KiB.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace velumora {

inline constexpr uintmax_t kShellLogLimit = 262144;

// Appends "{unix seconds} {message}\n" to folder/"shell.log", creating the
// folder when needed; each line is written with one append. When the log
// cannot take the line, writes "[Velumora] {message}\n" to the error stream.
void append_shell_log(const std::filesystem::path& folder, std::string_view message);
void append_shell_log(const std::filesystem::path& folder, std::string_view message,
                      std::chrono::system_clock::time_point now);

// Appends the line to shell.log only; true when the log took it. For a
// caller that says the same on the error stream itself.
bool append_to_shell_log(const std::filesystem::path& folder, std::string_view message);

// Says `message` both in shell.log and on the error stream (once, as
// "[Velumora] {message}\n", whether the log took it or not): for what the
// user must hear of even without a log.
void tell_in_shell_log_and_error_stream(const std::filesystem::path& folder, std::string_view message);

}  // namespace velumora
