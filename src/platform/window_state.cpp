/*
 * Keeps each window's size, position and maximized state in one JSON object file, keyed by a
 * label, so several windows share the file. Reading needs an integer width and height. Saving
 * rewrites only the fields the flags name and leaves other labels untouched.
 */
#include "platform/window_state.h"

#include "base/files.h"
#include "base/json.h"
#include "base/json_file.h"
#include "platform/shell.h"

namespace velumora::platform {
namespace {

std::optional<int> int_member(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  const auto value = it->get<int64_t>();
  // Out-of-range and non-integer values count as absent. A width of 2000000 or 800.5 makes the
  // whole state unreadable, while such an x only falls back to 0.
  if (value < -1000000 || value > 1000000) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

std::optional<SavedWindowState> read_window_state(const std::filesystem::path& file, std::string_view label) {
  const Json states = read_json_object_file(file);
  const auto it = states.find(label);
  if (it == states.end() || !it->is_object()) return std::nullopt;
  SavedWindowState state;
  const auto width = int_member(*it, "width");
  const auto height = int_member(*it, "height");
  if (!width || !height) return std::nullopt;
  state.width = *width;
  state.height = *height;
  state.x = int_member(*it, "x").value_or(0);
  state.y = int_member(*it, "y").value_or(0);
  if (const auto m = it->find("maximized"); m != it->end() && m->is_boolean()) state.maximized = m->get<bool>();
  return state;
}

Result<void> save_window_state(const std::filesystem::path& file, std::string_view label,
                               const SavedWindowState& state, unsigned flags) {
  Json states = read_json_object_file(file);
  // operator[] creates the label's entry when it is missing; an entry that is not an object is
  // replaced, dropping what it held.
  Json& entry = states[std::string(label)];
  if (!entry.is_object()) entry = Json::object();
  if (flags & kStateSize) {
    entry["width"] = state.width;
    entry["height"] = state.height;
  }
  if (flags & kStatePosition) {
    entry["x"] = state.x;
    entry["y"] = state.y;
  }
  if (flags & kStateMaximized) entry["maximized"] = state.maximized;
  if (auto made = create_folders(file.parent_path()); !made) return made.error();
  return write_file_atomic(file, json_text(states));
}

}  // namespace velumora::platform
