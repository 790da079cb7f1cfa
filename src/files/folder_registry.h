// The registry of user folders: a folder enters only through the native
// picker and is named by a random id from then on. The registry lives in
// ApiState, is loaded from folders.json at start-up and saved after every
// change; "folders.last" beside it remembers the last picked folder as the
// picker's starting place.
//
// Called on request threads (start-up loads it on the main thread before
// any request). Every operation holds the registry's mutex for its whole
// duration, saves included, so that folders.json always shows one state.
// Failed saves never fail a route: the registry in memory keeps the change
// and the failure goes to shell.log.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "files/file_error.h"
#include "files/folders.h"
#include "platform/clock.h"
#include "platform/random.h"

namespace velumora::files {

// Copy of the path registered under `id` (exact, case-sensitive), or
// kNotFound. The empty id is never registered.
Result<std::filesystem::path, FileError> lookup_folder(FolderRegistry& registry, std::string_view id);

// Registers a folder the user picked: writes folders.last, reuses the id of
// an equal registered path (storing the new spelling) or makes a new one,
// saves folders.json. Answers {"id", "name", "path"}.
Json register_picked_folder(FolderRegistry& registry, const std::filesystem::path& picked,
                            platform::RandomSource& random, const platform::Clock& clock);

// Removes the id when registered (saving folders.json only then).
void forget_folder(FolderRegistry& registry, std::string_view id);

// The text of folders.last (beside the registry's folders.json) when it
// names an existing folder (links followed); none otherwise.
std::optional<std::filesystem::path> last_picked_folder(const FolderRegistry& registry);

// The last component when it is an ordinary name, else the whole path; as
// lossy UTF-8 text. "/" → "/".
std::string folder_display_name(const std::filesystem::path& path);

// Equal component sequences: repeated and trailing "/" and a "." after the
// first component do not count; no case folding, no link resolution.
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// folders.json as start-up reads it, through the registry's DataFiles: one
// JSON object whose members are all strings (the later of two equal names
// counts). Anything else, or a file that cannot be read (then told, and
// never written in this run), gives an empty registry; a file that was read but
// holds anything else is set aside first by the registry's DataFiles
// (folders.json.bad, or a numbered name beside earlier copies), so the
// next save cannot destroy the registrations in it.
void load_folder_registry(FolderRegistry& registry);

// Writes the registry to folders.json (compact JSON object, id → path),
// through a flushed temporary sibling renamed over it, by the registry's
// DataFiles (a refused or failed save is logged). The caller holds the
// registry's mutex. A path that is not valid UTF-8 writes nothing.
void save_folders_json(const FolderRegistry& registry);

}  // namespace velumora::files
