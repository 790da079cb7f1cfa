// The text of photos.json: one compact JSON object, id → record, members in
// ascending byte order of the id; each record an object with exactly
// "path", "mode" ("copy" or "link"), "name", "size" and "mtime", in that
// order. No white space, no final line break; an empty index is "{}".
// index_reader.h reads this form back.
#pragma once

#include <string>

#include "photos/index.h"

namespace velumora::photos {

std::string index_text(const RecordMap& records);

}  // namespace velumora::photos
