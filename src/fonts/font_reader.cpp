/*
 * Reads font files with one FreeType library per reader. A file is opened first with index -1 to
 * learn its face count, then each face is opened in turn. Every 'name' table record of a face is
 * copied into a NameRecord and handed to family_names_from_records. OpenFace ties each face to a
 * scope, so every exit returns the face to the library.
 */
#include "fonts/font_reader.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H

#include "fonts/name_table.h"

namespace velumora::fonts {
namespace {

// An open face, closed when it goes out of scope.
class OpenFace {
 public:
  OpenFace(FT_Library library, const std::filesystem::path& file, FT_Long index) {
    // A failed open leaves face_ null, which get() reports and the destructor skips.
    if (FT_New_Face(library, file.c_str(), index, &face_) != 0) face_ = nullptr;
  }
  ~OpenFace() {
    if (face_ != nullptr) FT_Done_Face(face_);
  }
  OpenFace(const OpenFace&) = delete;
  OpenFace& operator=(const OpenFace&) = delete;

  FT_Face get() const { return face_; }

 private:
  FT_Face face_ = nullptr;
};

std::vector<NameRecord> name_records_of(FT_Face face) {
  std::vector<NameRecord> records;
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName name;
    // A record FreeType cannot return is skipped; the other records of the face are still read.
    if (FT_Get_Sfnt_Name(face, i, &name) != 0) continue;
    NameRecord record{name.platform_id, name.encoding_id, name.language_id, name.name_id, {}};
    // The bytes are copied out because FreeType's string belongs to the face, which closes when
    // its OpenFace leaves scope.
    if (name.string != nullptr) record.bytes.assign(reinterpret_cast<const char*>(name.string), name.string_len);
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace

FontReader::FontReader() {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) == 0) library_ = library;
}

FontReader::~FontReader() {
  if (library_ != nullptr) FT_Done_FreeType(library_);
}

std::vector<std::vector<std::string>> FontReader::family_names_of_faces(const std::filesystem::path& file) {
  std::vector<std::vector<std::string>> faces;
  // A reader whose FreeType failed to start answers every file with no faces.
  if (library_ == nullptr) return faces;
  FT_Long face_count = 0;
  {
    // Index -1 only counts the faces (FreeType's FT_Open_Face contract).
    const OpenFace probe(library_, file, -1);
    if (probe.get() == nullptr) return faces;
    // The probe closes at the end of this block, before the faces are opened one by one.
    face_count = probe.get()->num_faces;
  }
  for (FT_Long index = 0; index < face_count; ++index) {
    const OpenFace face(library_, file, index);
    if (face.get() == nullptr) continue;
    faces.push_back(family_names_from_records(name_records_of(face.get())));
  }
  return faces;
}

}  // namespace velumora::fonts
