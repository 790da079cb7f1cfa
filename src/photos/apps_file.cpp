/*
 * Converts the open-with list between its in-memory entries and the text of photo-apps.json, and
 * reads and writes that file through DataFiles. apps_text and save_apps write the whole list each
 * time, through a temporary file beside it. parse_apps_text reads the text strictly, using a parse
 * callback to catch repeated member names and entry_of to turn each element into an entry.
 * load_apps falls back to an empty list on any failure, and sets aside only a file that was read
 * but would not parse.
 */
#include "photos/apps_file.h"

#include <array>

#include "base/files.h"
#include "base/data_files.h"
#include "base/json.h"

namespace velumora::photos {
namespace {

// Deeper than any real list: the file has two levels; ignored members may
// nest, but not without bound.
constexpr int kMaxAppsDepth = 32;

// Accepts two element shapes: an array whose three strings are taken by position as id, name and
// path, or an object whose three members are looked up by name, with any others ignored. Any other
// shape, or a member that is not a string, gives none, and parse_apps_text then refuses the whole
// text.
std::optional<AppEntry> entry_of(const Json& element) {
  if (element.is_array()) {
    if (element.size() != 3) return std::nullopt;
    for (const Json& member : element) {
      if (!member.is_string()) return std::nullopt;
    }
    return AppEntry{element[0].get<std::string>(), element[1].get<std::string>(), element[2].get<std::string>()};
  }
  if (!element.is_object()) return std::nullopt;
  AppEntry entry;
  const std::array<std::pair<const char*, std::string*>, 3> members = {
      {{"id", &entry.id}, {"name", &entry.name}, {"path", &entry.path}}};
  for (const auto& [key, field] : members) {
    const auto it = element.find(key);
    if (it == element.end() || !it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  return entry;
}

}  // namespace

std::string apps_text(const std::vector<AppEntry>& entries) {
  std::string out = "[";
  for (const AppEntry& entry : entries) {
    // Anything past the opening bracket means an entry is already written, so a comma goes first;
    // an empty list stays "[]".
    if (out.size() > 1) out += ',';
    out += "{\"id\":";
    append_json_string(out, entry.id);
    out += ",\"name\":";
    append_json_string(out, entry.name);
    out += ",\"path\":";
    append_json_string(out, entry.path);
    out += '}';
  }
  out += ']';
  return out;
}

std::optional<std::vector<AppEntry>> parse_apps_text(std::string_view text) {
  // A byte-order mark is not JSON, though the parser would skip it.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // The parser's callback sees every key as it comes: a repeated "id",
  // "name" or "path" in one element refuses the text, which the finished
  // value could no longer show.
  bool refused = false;
  std::vector<std::vector<std::string>> keys_by_depth;
  const Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth > kMaxAppsDepth) refused = true;
    if (event == Json::parse_event_t::object_start) {
      // Each object start clears the key list for its own depth, so the keys of one element are
      // never compared with those of the element before it.
      keys_by_depth.resize(static_cast<size_t>(depth) + 1);
      keys_by_depth[static_cast<size_t>(depth)].clear();
    } else if (event == Json::parse_event_t::key && depth == 2) {
      const auto& key = parsed.get_ref<const std::string&>();
      // Keys at depth 2 belong to an element object, and its list sits at index 1 from that
      // object's start. Example: {"id":"a","x":1,"id":"b"} refuses on the second "id", while a
      // repeated "x" is not tracked.
      auto& seen = keys_by_depth.at(1);
      if (key == "id" || key == "name" || key == "path") {
        for (const auto& earlier : seen) refused = refused || earlier == key;
        seen.push_back(key);
      }
    }
    // Returning false only drops the value being parsed; the text is rejected by the refused flag,
    // which is checked after parsing.
    return !refused;
  };
  // With exceptions off, malformed text comes back as a discarded value instead of throwing.
  Json value = Json::parse(text.begin(), text.end(), watch, false);
  if (refused || value.is_discarded() || !value.is_array()) return std::nullopt;
  std::vector<AppEntry> entries;
  entries.reserve(value.size());
  for (const Json& element : value) {
    auto entry = entry_of(element);
    if (!entry) return std::nullopt;
    entries.push_back(std::move(*entry));
  }
  return entries;
}

Result<void, PhotoError> save_apps(DataFiles& data_files, const std::filesystem::path& file,
                                   const std::vector<AppEntry>& entries) {
  std::filesystem::path temporary = file;
  // Only the last extension is replaced, so photo-apps.json becomes photo-apps.json.tmp.
  temporary.replace_extension("json.tmp");
  if (auto written = data_files.replace(file, apps_text(entries), temporary); !written) {
    return photo_io_error(written.error());
  }
  return {};
}

std::vector<AppEntry> load_apps(const std::filesystem::path& file, DataFiles& data_files) {
  auto text = data_files.read(file);
  // An unreadable file is left where it is, and the list starts empty.
  if (!text) return {};
  if (auto entries = parse_apps_text(*text)) return std::move(*entries);
  data_files.set_aside(file);
  return {};
}

}  // namespace velumora::photos
