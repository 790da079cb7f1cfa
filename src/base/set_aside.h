// Keeps a data file of the program that was read but could not be parsed,
// so that the next save cannot destroy what the user may still want.
// DataFiles (base/data_files.h) calls it for the start-up readers of the
// data files (settings.json, folders.json, photo-apps.json, photos.json)
// and again before a save while it has not succeeded. Safe on
// any thread; two callers setting aside the same file at once each get a
// name of their own.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

namespace velumora {

// Numbered copies kept beside the first: a loop of corruptions keeps the
// first copy and the latest ones, never more.
inline constexpr size_t kKeptNumberedCopies = 9;

// Renames `file` to a name no earlier copy holds: NAME.json.bad the first
// time (settings.json becomes settings.json.bad), then NAME.json.bad.2,
// .3, ..., one past the highest number present. Never replaces a file.
// Beyond kKeptNumberedCopies numbered copies the lowest-numbered are
// deleted, so NAME.json.bad (the first) and the latest ones remain. Copy
// numbers are 64-bit: when the highest present is the largest, no copy is
// made.
// Tells it, moved or not, with one line in shell.log in the file's folder
// and on the error stream, naming the file and where it went. Answers the
// new path; none when no copy was made (the file is then where it was).
std::optional<std::filesystem::path> set_aside_unparsable(const std::filesystem::path& file);

// Tells, as set_aside_unparsable does, that `file` could not be read and is
// left where it is, for a run that may not rename it (it does not hold its
// data folder).
void tell_unparsable_left(const std::filesystem::path& file);

}  // namespace velumora
