/*
 * Works out where stored copies of originals go and which folders forget may delete in.
 * library_folder tries the setting through the folder registry and falls back to "anh-goc" in the
 * data folder; stored_copy_target splits stored_copy_path's result into the names PartTarget
 * takes; deletion_roots resolves both folders.
 */
#include "photos/library.h"

#include "files/folder_paths.h"
#include "photos/record.h"

namespace velumora::photos {

std::filesystem::path default_library_folder(const std::filesystem::path& data_dir) {
  return data_dir / std::string(kDefaultLibraryFolder);
}

std::filesystem::path library_folder(const std::filesystem::path& data_dir, files::FolderRegistry& registry,
                                     const std::optional<std::string>& setting) {
  // An empty setting counts as no setting and is not looked up.
  if (setting && !setting->empty()) {
    if (auto folder = files::resolve_folder_path(registry, *setting, ""); folder) return *folder;
  }
  return default_library_folder(data_dir);
}

files::PartTarget stored_copy_target(const std::filesystem::path& library, std::string_view id,
                                     std::string_view extension) {
  const std::filesystem::path stored = stored_copy_path(library, id, extension);
  // PartTarget gets the sub-folder and file as single names below the library.
  return files::PartTarget(library, stored.parent_path().filename(), stored.filename());
}

std::vector<std::filesystem::path> deletion_roots(const std::filesystem::path& library,
                                                  const std::filesystem::path& data_dir) {
  std::vector<std::filesystem::path> roots;
  for (const auto& folder : {library, default_library_folder(data_dir)}) {
    std::error_code ec;
    // A missing folder sets ec instead of throwing and is left out; both entries may name one
    // folder.
    auto canonical = std::filesystem::canonical(folder, ec);
    if (!ec) roots.push_back(std::move(canonical));
  }
  return roots;
}

}  // namespace velumora::photos
