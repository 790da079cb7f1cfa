/*
 * Keeps a user-chosen list of .desktop launchers, each identified by a short hash of its
 * lower-cased path, and opens a photo's file with one of them. Entries are read and changed under
 * the list's mutex, and changes are saved to the apps file. Whether a listed file still exists is
 * checked again each time the list is shown or an app is launched.
 */
#include "photos/apps.h"

#include <sys/stat.h>

#include "base/digest.h"
#include "base/text.h"
#include "base/unicode_case.h"
#include "photos/apps_file.h"
#include "photos/desktop_entry.h"
#include "photos/lookup.h"
#include "photos/record.h"

namespace velumora::photos {
namespace {

constexpr std::string_view kAppIdPrefix = "a_";
constexpr size_t kAppIdDigestBytes = 8;
// The prefix plus 16 hex digits from the first 8 digest bytes: 2 + 16 = 18 characters.
constexpr size_t kAppIdLength = kAppIdPrefix.size() + 2 * kAppIdDigestBytes;
static_assert(kAppIdLength == 18);

constexpr std::string_view kAppExtension = "desktop";

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The final component of the path, a trailing "/" ignored; "" when there
// is none ("/", "..", an empty path).
std::string final_component(const std::filesystem::path& path) {
  std::filesystem::path name = path.filename();
  // With a trailing slash, filename() is empty, so the parent's last part is used instead:
  // "/x/y.desktop/" gives "y.desktop".
  if (name.empty()) name = path.parent_path().filename();
  if (name.empty() || name == "." || name == "..") return "";
  return name.native();
}

}  // namespace

bool is_app_id(std::string_view text) {
  if (text.size() != kAppIdLength || !text.starts_with(kAppIdPrefix)) return false;
  for (char c : text.substr(kAppIdPrefix.size())) {
    if (!is_lower_hex(c)) return false;
  }
  return true;
}

bool is_app_bundle_path(const std::filesystem::path& path) {
  const std::string& native = path.native();
  if (native.empty() || native.front() != '/') return false;
  if (has_control_character(utf8_lossy(native))) return false;
  const auto extension = path_extension(native);
  // The extension is compared lower-cased, so ".DESKTOP" is accepted; the path must then be a
  // regular file according to stat, which follows links.
  if (!extension || unicode_lower(*extension) != kAppExtension) return false;
  struct stat st {};
  return ::stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string app_id_of_path(std::string_view path_text) {
  // Lower-casing before hashing gives paths that differ only in case the same id.
  const Sha256Digest digest = sha256(unicode_lower(path_text));
  return std::string(kAppIdPrefix) + hex_lower(std::span<const uint8_t>(digest.data(), kAppIdDigestBytes));
}

std::string app_stem_name(const std::filesystem::path& path) {
  const std::string component = final_component(path);
  std::string_view stem = component;
  // Drops the extension and its dot; after that, only an ASCII lower-case first letter is
  // capitalised, so "gimp.desktop" gives "Gimp".
  if (const auto extension = path_extension(component)) stem.remove_suffix(extension->size() + 1);
  std::string name(trim_unicode(utf8_lossy(stem)));
  if (!name.empty() && name.front() >= 'a' && name.front() <= 'z') name.front() = static_cast<char>(name.front() - 'a' + 'A');
  return name;
}

std::string app_name_of_path(const std::filesystem::path& path) {
  if (auto name = desktop_entry_name(path)) {
    std::string trimmed(trim_unicode(*name));
    if (!trimmed.empty()) return trimmed;
  }
  return app_stem_name(path);
}

Result<AppEntry, PhotoError> add_app(AppList& apps, const std::filesystem::path& chosen) {
  if (!is_app_bundle_path(chosen)) return PhotoError::kBadRequest;
  AppEntry entry{"", app_name_of_path(chosen), utf8_lossy(chosen.native())};
  entry.id = app_id_of_path(entry.path);

  std::lock_guard lock(apps.mutex);
  for (const AppEntry& listed : apps.entries) {
    // A path that is already listed returns the stored entry unchanged, and nothing is saved.
    if (listed.id == entry.id) return listed;
  }
  // At kMaxApps, the oldest entry, at the front, makes room.
  if (apps.entries.size() >= kMaxApps) apps.entries.erase(apps.entries.begin());
  apps.entries.push_back(entry);
  if (auto saved = save_apps(*apps.data_files, apps.file, apps.entries); !saved) return saved.error();
  return entry;
}

Json list_apps(AppList& apps) {
  Json listed = Json::array();
  std::lock_guard lock(apps.mutex);
  for (const AppEntry& entry : apps.entries) {
    // Entries whose file is gone are left out of the answer but stay stored.
    if (is_app_bundle_path(entry.path)) listed.push_back(Json{{"id", entry.id}, {"name", entry.name}});
  }
  return Json{{"apps", std::move(listed)}};
}

Result<void, PhotoError> remove_app(AppList& apps, const std::optional<std::string>& app_id) {
  if (!app_id || !is_app_id(*app_id)) return PhotoError::kBadRequest;
  std::lock_guard lock(apps.mutex);
  // An unknown id removes nothing, yet the list is still saved.
  std::erase_if(apps.entries, [&](const AppEntry& entry) { return entry.id == *app_id; });
  return save_apps(*apps.data_files, apps.file, apps.entries);
}

Result<void, PhotoError> open_with_app(PhotoIndex& index, AppList& apps, platform::AppLauncher& launcher,
                                       std::string_view photo_id, const std::optional<std::string>& app_id) {
  auto opened = open_record(index, photo_id);
  if (!opened) return opened.error();
  // The photo is checked first, so an unknown photo is reported before a bad app id; a malformed
  // id counts as gone here rather than as a bad request.
  if (!app_id || !is_app_id(*app_id)) return PhotoError::kAppGone;
  std::optional<AppEntry> entry;
  {
    std::lock_guard lock(apps.mutex);
    for (const AppEntry& listed : apps.entries) {
      if (listed.id == *app_id) {
        entry = listed;
        break;
      }
    }
  }
  // The entry is copied under the lock, and the file check and the launch run after the lock is
  // released.
  if (!entry || !is_app_bundle_path(entry->path)) return PhotoError::kAppGone;
  if (!launcher.launch(entry->path, opened->path)) return PhotoError::kIo;
  return {};
}

}  // namespace velumora::photos
