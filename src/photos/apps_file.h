// photo-apps.json, the open-with list on disk: one compact JSON array of
// objects with exactly "id", "name" and "path", in that order, all strings;
// "[]" when empty. Written whole after every change through a flushed
// photo-apps.json.tmp renamed over it; read once, strictly, at start-up.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/data_files.h"
#include "base/result.h"
#include "photos/apps.h"
#include "photos/photo_error.h"

namespace velumora::photos {

// The file's text for `entries`, in list order.
std::string apps_text(const std::vector<AppEntry>& entries);

// The entries of the text, in file order, or none unless: the text does
// not begin with a byte-order mark; the top-level value is an array; each element is an object with the string members
// "id", "name" and "path" each exactly once (others ignored, any order), or
// an array of exactly those three strings. Nothing is validated further.
std::optional<std::vector<AppEntry>> parse_apps_text(std::string_view text);

// Writes `entries` to `file` through `data_files`; the caller holds the
// list's mutex. kDiskFull or kIo on failure (a refused save is kIo), the
// file then unchanged.
Result<void, PhotoError> save_apps(DataFiles& data_files, const std::filesystem::path& file,
                                   const std::vector<AppEntry>& entries);

// The list kept in `file`, read by `data_files`: empty when it cannot be
// read (the file then stays untouched: it is told, and no save writes it in
// this run) or parsed (it is then set aside by `data_files`, as
// photos.json is, so the next save cannot destroy it). Never fails.
std::vector<AppEntry> load_apps(const std::filesystem::path& file, DataFiles& data_files);

}  // namespace velumora::photos
