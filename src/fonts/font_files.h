// Finds the font files in folders: walks each folder and its subfolders,
// following symbolic links, and keeps the files with a font extension.
// Missing or unreadable folders and entries are passed over; nothing fails.
// Builds its own state on each call, so concurrent calls share nothing.
#pragma once

#include <filesystem>
#include <vector>

namespace velumora::fonts {

// The font files under `folders`, each as first reached. Order: the folders
// in the order given; within a folder, its files and then its subfolders,
// each in byte order of their names. A real path reached twice (through a
// link, or because one folder lies inside another) is taken once, at its
// first reach; symbolic link loops end there too.
std::vector<std::filesystem::path> font_files_in(const std::vector<std::filesystem::path>& folders);

// True when the extension is "ttf", "ttc", "otf" or "otc", written all in
// lower case or all in upper case ("TTF" yes, "TtF" no).
bool has_font_extension(const std::filesystem::path& file);

}  // namespace velumora::fonts
