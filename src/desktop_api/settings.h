// The settings the web application keeps in "settings.json": one JSON
// object held in memory under a mutex, and the readers that look a
// setting up in it or in the file.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/data_files.h"
#include "base/json.h"
#include "base/result.h"
#include "files/file_error.h"

namespace velumora::desktop_api {

struct SettingsStore {
  // `files` writes settings.json; never null.
  explicit SettingsStore(std::shared_ptr<DataFiles> files) : data_files(std::move(files)) {}
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  std::filesystem::path path;  // data folder / "settings.json"
  const std::shared_ptr<DataFiles> data_files;
  std::mutex mutex;             // guards `value`
  Json value = Json::object();  // always an object
  // Serialises whole saves (write, rename, swap), so that two saves never
  // share the temporary file and the file always matches the value.
  std::mutex save_mutex;
};

// Largest settings object accepted, in bytes of JSON text.
inline constexpr uint64_t kSettingsLimit = 65536;

// Replaces settings.json with `object` (through "settings.json.tmp", flushed
// and renamed, by the store's DataFiles) and then the value in memory. On
// failure both stay as they were: kDiskFull when the storage is full, kIo
// otherwise (a save DataFiles refuses included).
Result<void, files::FileError> save_settings(SettingsStore& store, const Json& object);

// A copy of the current value.
Json settings_snapshot(SettingsStore& store);

// The store's value at start-up: settings.json read by `data_files` (an
// empty object when it is missing or cannot be read; the latter is told,
// and no save writes the file) and parsed as one JSON object. A file that
// was read but is not one JSON object is set aside by `data_files`
// (settings.json.bad, or a numbered name beside earlier copies), so that
// the next save cannot destroy it. Called once, before any request.
Json load_settings_file(const std::filesystem::path& path, DataFiles& data_files);

// A member named exactly `key`, else the value at the JSON pointer "/" + key
// with every "." read as "/" (so "general.language" finds a flat member of
// that name first, then "general" → "language"). Null pointer when absent.
const Json* setting_value(const Json& value, std::string_view key);

// A copy of the setting's text when it exists (setting_value) and is a JSON
// string; none otherwise. Holds the store's lock only for the lookup.
std::optional<std::string> setting_string(SettingsStore& store, std::string_view key);

// The text of "general.language" in folder/"settings.json", read from the
// file each time; none when it is missing or not a JSON string.
std::optional<std::string> read_language_setting(const std::filesystem::path& folder);

}  // namespace velumora::desktop_api
