// The library folder, where stored copies of originals live: the registered
// folder named by the setting "storage.libraryFolder", else "anh-goc" in
// the data folder. Nothing is created here; writers create folders as they
// write. Safe on any thread; takes the registry's mutex only inside the
// lookup, never with another lock held.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/folders.h"
#include "files/part_writer.h"

namespace velumora::photos {

inline constexpr std::string_view kDefaultLibraryFolder = "anh-goc";

// The default library folder: data folder / "anh-goc".
std::filesystem::path default_library_folder(const std::filesystem::path& data_dir);

// The registered folder whose id is `setting` (the text of
// "storage.libraryFolder", none when missing or not a string) when it is
// still a folder; the default library folder in every other case. Never
// fails.
std::filesystem::path library_folder(const std::filesystem::path& data_dir, files::FolderRegistry& registry,
                                     const std::optional<std::string>& setting);

// Where the part-file writer puts the stored copy of `id` (a photo id) with
// the canonical `extension`: stored_copy_path's file, in the sub-folder of
// the id's two digits below the library folder. That sub-folder is the
// program's own: it is made and entered without following a link, so a
// link planted there fails the write instead of leading out of the library.
files::PartTarget stored_copy_target(const std::filesystem::path& library, std::string_view id,
                                     std::string_view extension);

// The folders inside which forget may delete stored copies: the canonical
// forms (links resolved) of the library folder and of the default one, in
// that order, leaving out those that do not exist.
std::vector<std::filesystem::path> deletion_roots(const std::filesystem::path& library,
                                                  const std::filesystem::path& data_dir);

}  // namespace velumora::photos
