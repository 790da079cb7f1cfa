// The font families installed on this system, for the desktop route
// "fonts". Each call scans the font folders and reads every font file
// afresh: nothing is cached and concurrent calls share nothing. There is no
// error: unreadable folders and files that are not fonts add no names.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"

namespace velumora::fonts {

// The listed family names of the fonts under `folders` (see font_files.h
// for the walk): the first family name of each face, in the order the
// faces are found, through order_family_names.
std::vector<std::string> family_names_in(const std::vector<std::filesystem::path>& folders);

// {"families": [...]}: family_names_in of system_font_folders.
Json font_families();

}  // namespace velumora::fonts
