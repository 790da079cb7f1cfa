/*
 * Reads a small data file whole, folding every failure into an empty object.
 */
#include "base/json_file.h"

#include "base/files.h"

namespace velumora {

Json read_json_object_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return Json::object();
  auto value = parse_json(*text);
  // A valid document that is not an object counts as absent.
  if (!value || !value->is_object()) return Json::object();
  return std::move(*value);
}

}  // namespace velumora
