// The open-with list: applications the user added to open photos with, in
// photo-apps.json (apps_file.h). On this system an application is a
// desktop entry file (".desktop"), where macOS has an application bundle.
//
// Request threads add, list, remove and use entries; one mutex guards the
// list, never held with the index's. Adding and removing save the whole
// list while the mutex is held, so saves never overlap; a failed save
// keeps the change in memory. The entry files are checked again whenever
// the list is shown or used, so an application removed from the system is
// left out, not forgotten.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/data_files.h"
#include "base/json.h"
#include "base/result.h"
#include "photos/index.h"
#include "photos/photo_error.h"
#include "platform/app_launcher.h"

namespace velumora::photos {

// Adds to a list this long first drop its oldest entry.
inline constexpr size_t kMaxApps = 12;

// The field order is the member order of photo-apps.json.
struct AppEntry {
  std::string id;    // "a_" and 16 lower-case hex digits
  std::string name;  // display name
  std::string path;  // absolute path of the desktop entry, as UTF-8

  bool operator==(const AppEntry&) const = default;
};

struct AppList {
  // `files` reads and writes photo-apps.json; never null.
  explicit AppList(std::shared_ptr<DataFiles> files) : data_files(std::move(files)) {}
  AppList(const AppList&) = delete;
  AppList& operator=(const AppList&) = delete;

  std::filesystem::path file;  // data folder / "photo-apps.json"; fixed after start-up
  const std::shared_ptr<DataFiles> data_files;
  std::mutex mutex;            // guards `entries`; never held with the index's mutex
  std::vector<AppEntry> entries;
};

// True for exactly "a_" followed by 16 characters of 0-9 and a-f.
bool is_app_id(std::string_view text);

// Whether `path` names an application: not empty and absolute; no control
// character (C0, DEL, C1) once read as UTF-8 with invalid bytes replaced;
// its extension (the photo path rule), lower-cased, is "desktop"; and it is
// an existing regular file, links followed. Asks the file system once.
bool is_app_bundle_path(const std::filesystem::path& path);

// "a_" and the lower-case hex of the first 8 bytes of the SHA-256 of the
// path's full Unicode lower-case form: one id whatever the letter case.
std::string app_id_of_path(std::string_view path_text);

// The display name: the entry's untranslated Name= when it has a non-empty
// one, else the stem rule below.
std::string app_name_of_path(const std::filesystem::path& path);

// The final component without its last extension, as UTF-8 (invalid bytes
// replaced), trimmed of white space, its first letter made upper case when
// it is one of ASCII a-z; "" for a path without a final component.
std::string app_stem_name(const std::filesystem::path& path);

// Adds the application at `chosen` (a path the picker answered) unless an
// entry with its id is there; answers the entry now listed. kBadRequest
// when `chosen` fails is_app_bundle_path; kDiskFull or kIo when the save
// fails (the change stays in memory).
Result<AppEntry, PhotoError> add_app(AppList& apps, const std::filesystem::path& chosen);

// {"apps": [{"id", "name"}, ...]}: the entries whose file still passes
// is_app_bundle_path, in list order.
Json list_apps(AppList& apps);

// Removes every entry with `app_id` and saves, also when none was there.
// kBadRequest when `app_id` is none or not an app id; the save's errors.
Result<void, PhotoError> remove_app(AppList& apps, const std::optional<std::string>& app_id);

// Opens the photo's file with the application `app_id` names. Errors, in
// the order checked: kMissing (open_record), kAppGone (not an app id, no
// such entry, or its file no longer passes is_app_bundle_path), kIo (the
// launcher could not be started).
Result<void, PhotoError> open_with_app(PhotoIndex& index, AppList& apps, platform::AppLauncher& launcher,
                                       std::string_view photo_id, const std::optional<std::string>& app_id);

}  // namespace velumora::photos
