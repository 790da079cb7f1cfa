// Reading photos.json at start-up, strictly: one JSON object whose every
// member is a record, either an object with exactly one each of "path",
// "mode" ("copy" or "link"), "name", "size" (0..2^64-1) and "mtime" (signed
// 64 bits), other members ignored, or an array of those five values in that
// order. Integers without fraction or exponent; strings of valid UTF-8;
// nothing after the object but white space. Ids and paths are not checked;
// a repeated id keeps the later record. index_writer.h writes this form.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "photos/index.h"

namespace velumora::photos {

// The records of the text, or none when it breaks any rule above.
std::optional<RecordMap> parse_index_text(std::string_view text);

// The index kept in `file`, read by `data_files`. A file that cannot be
// read gives an empty index and stays untouched (it is told, and no save
// writes it in this run); one that cannot be parsed (0 bytes included) is
// set aside by `data_files` (photos.json.bad, or a numbered name beside
// earlier copies; while that fails, no save writes the file) and gives an
// empty index. Never fails. Called once, at start-up, before any request.
RecordMap load_index(const std::filesystem::path& file, DataFiles& data_files);

}  // namespace velumora::photos
