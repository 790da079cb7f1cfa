// Reads the family names of the faces in font files, with FreeType reading
// the 'name' tables. One reader belongs to one scan on one thread: its
// FreeType library is never shared. Files FreeType cannot open, and faces
// without a 'name' table, give nothing; nothing here fails or throws.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct FT_LibraryRec_;

namespace velumora::fonts {

class FontReader {
 public:
  FontReader();
  ~FontReader();
  FontReader(const FontReader&) = delete;
  FontReader& operator=(const FontReader&) = delete;

  // For each face of the file (every face of a collection), in face order,
  // its family names as family_names_from_records orders them. A face that
  // FreeType cannot open is left out.
  std::vector<std::vector<std::string>> family_names_of_faces(const std::filesystem::path& file);

 private:
  FT_LibraryRec_* library_ = nullptr;  // null when FreeType could not start
};

}  // namespace velumora::fonts
