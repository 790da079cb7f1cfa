// Reading a small JSON data file of the program (settings.json,
// folders.json, window state) whole, as one object. Any thread; the file is
// never changed.
#pragma once

#include <filesystem>

#include "base/json.h"

namespace velumora {

// The whole file parsed as one JSON object; an empty object when the file
// is missing, unreadable, not JSON or not an object.
Json read_json_object_file(const std::filesystem::path& path);

}  // namespace velumora
