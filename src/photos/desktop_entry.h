// Reading the name of an application from its desktop entry file (the
// freedesktop desktop entry format): the key "Name" of the group
// "[Desktop Entry]", without a locale suffix. Reads the file; safe on any
// thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velumora::photos {

// Only this much of an entry file is read; real ones are a few KiB.
inline constexpr size_t kDesktopEntryReadLimit = 65536;

// The untranslated Name= of the entry's text, its escapes (\s \n \t \r \\)
// decoded and invalid UTF-8 replaced; none when the group or the key is
// missing.
std::optional<std::string> parse_desktop_entry_name(std::string_view text);

// The same read from the first kDesktopEntryReadLimit bytes of a regular
// file; none when it cannot be read.
std::optional<std::string> desktop_entry_name(const std::filesystem::path& path);

}  // namespace velumora::photos
