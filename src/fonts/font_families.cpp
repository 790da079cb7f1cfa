/*
 * Chains the font scan: font_files_in lists the files, and one FontReader reads every file's
 * faces. The first family name of each face is collected, and order_family_names turns the names
 * into the list.
 */
#include "fonts/font_families.h"

#include "fonts/family_names.h"
#include "fonts/font_files.h"
#include "fonts/font_folders.h"
#include "fonts/font_reader.h"

namespace velumora::fonts {

std::vector<std::string> family_names_in(const std::vector<std::filesystem::path>& folders) {
  FontReader reader;
  std::vector<std::string> first_names;
  for (const std::filesystem::path& file : font_files_in(folders)) {
    for (std::vector<std::string>& names : reader.family_names_of_faces(file)) {
      // A face with no decodable family name adds nothing rather than an empty entry.
      if (!names.empty()) first_names.push_back(std::move(names.front()));
    }
  }
  return order_family_names(std::move(first_names));
}

Json font_families() { return Json{{"families", string_list_json(family_names_in(system_font_folders()))}}; }

}  // namespace velumora::fonts
