/*
 * Keeps the settings object in memory and on disk and looks up values by dotted key. A save writes
 * the file through a temporary under save_mutex and only then swaps the in-memory value under
 * mutex; reads copy or search that value under mutex. A lookup tries the whole key as one member
 * first, then walks it as a JSON Pointer.
 */
#include "desktop_api/settings.h"

#include "base/files.h"
#include "base/json_file.h"

namespace velumora::desktop_api {
namespace {

// RFC 6901 reference token: "~1" is "/", "~0" is "~"; any other "~" makes
// the pointer invalid.
std::optional<std::string> unescape_token(std::string_view token) {
  std::string out;
  for (size_t i = 0; i < token.size(); ++i) {
    if (token[i] != '~') {
      out += token[i];
      continue;
    }
    // A "~" as the last character has no escape digit, so the token is invalid.
    if (i + 1 >= token.size()) return std::nullopt;
    const char next = token[++i];
    if (next == '0') {
      out += '~';
    } else if (next == '1') {
      out += '/';
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// An array index: "0", or digits without a leading zero.
std::optional<size_t> parse_index(std::string_view token) {
  // At most 19 digits, so the running value cannot overflow a 64-bit size_t; "01" is refused, "0"
  // allowed.
  if (token.empty() || token.size() > 19 || (token.size() > 1 && token[0] == '0')) return std::nullopt;
  size_t index = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<size_t>(c - '0');
  }
  return index;
}

}  // namespace

Result<void, files::FileError> save_settings(SettingsStore& store, const Json& object) {
  const std::string text = json_text(object);
  std::filesystem::path temporary = store.path;
  // For "settings.json" the temporary is "settings.json.tmp" beside it.
  temporary.replace_extension("json.tmp");
  std::lock_guard save(store.save_mutex);
  if (auto written = store.data_files->replace(store.path, text, temporary); !written) {
    return files::disk_full_or_io(written.error());
  }
  // The in-memory value changes only after the file was replaced, so after a failed write readers
  // still see the old value.
  std::lock_guard lock(store.mutex);
  store.value = object;
  return {};
}

Json settings_snapshot(SettingsStore& store) {
  std::lock_guard lock(store.mutex);
  return store.value;
}

Json load_settings_file(const std::filesystem::path& path, DataFiles& data_files) {
  auto text = data_files.read(path);
  // A missing or unreadable file gives an empty object and is left in place; only text that is not
  // a JSON object is set aside.
  if (!text) return Json::object();
  auto value = parse_json(*text);
  if (!value || !value->is_object()) {
    data_files.set_aside(path);
    return Json::object();
  }
  return std::move(*value);
}

const Json* setting_value(const Json& value, std::string_view key) {
  if (value.is_object()) {
    // A top-level member named exactly by the key wins: "general.language" is first looked up as
    // one member.
    if (auto it = value.find(key); it != value.end()) return &*it;
  }
  // The pointer is "/" + key with "." as "/": its tokens are the key's
  // dot-separated parts.
  const Json* current = &value;
  size_t start = 0;
  for (;;) {
    // Both "." and "/" split tokens, so "a.b/c" walks a, then b, then c.
    const size_t end = key.find_first_of("./", start);
    const std::string_view raw = key.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const auto token = unescape_token(raw);
    if (!token) return nullptr;
    if (current->is_object()) {
      const auto it = current->find(*token);
      if (it == current->end()) return nullptr;
      current = &*it;
    } else if (current->is_array()) {
      const auto index = parse_index(*token);
      if (!index || *index >= current->size()) return nullptr;
      current = &(*current)[*index];
    } else {
      return nullptr;
    }
    if (end == std::string_view::npos) return current;
    start = end + 1;
  }
}

std::optional<std::string> read_language_setting(const std::filesystem::path& folder) {
  const Json settings = read_json_object_file(folder / "settings.json");
  const Json* language = setting_value(settings, "general.language");
  if (language == nullptr || !language->is_string()) return std::nullopt;
  return language->get<std::string>();
}

std::optional<std::string> setting_string(SettingsStore& store, std::string_view key) {
  std::lock_guard lock(store.mutex);
  const Json* value = setting_value(store.value, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace velumora::desktop_api
