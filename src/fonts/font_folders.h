// Which folders hold this system's fonts. Loads fontconfig's configuration
// afresh on each call and reads the HOME variable; safe on any thread.
// Folders are listed whether or not they exist: a missing folder simply
// holds no fonts.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace velumora::fonts {

// The font folders fontconfig's configuration names; when it names none,
// fallback_font_folders of the HOME variable.
std::vector<std::filesystem::path> system_font_folders();

// /usr/share/fonts and /usr/local/share/fonts, then, when `home` is given,
// not empty and valid UTF-8, its .local/share/fonts and .fonts.
std::vector<std::filesystem::path> fallback_font_folders(std::optional<std::string_view> home);

}  // namespace velumora::fonts
