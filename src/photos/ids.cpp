/*
 * Pulls photo ids out of parsed JSON bodies, using is_photo_id to refuse strings that are not ids.
 */
#include "photos/ids.h"

#include "photos/record.h"

namespace velumora::photos {

std::optional<std::string> photo_id_member(const Json& body, std::string_view key) {
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  // A reference into the body, copied only once it has passed the id check.
  const std::string& text = it->get_ref<const std::string&>();
  if (!is_photo_id(text)) return std::nullopt;
  return text;
}

Result<std::vector<std::string>, PhotoError> parse_ids(const Json& body) {
  if (!body.is_object()) return PhotoError::kBadRequest;
  const auto it = body.find("ids");
  if (it == body.end() || !it->is_array()) return PhotoError::kBadRequest;
  std::vector<std::string> ids;
  ids.reserve(it->size());
  for (const Json& element : *it) {
    // One bad element refuses the whole list; nothing partial is returned.
    if (!element.is_string() || !is_photo_id(element.get_ref<const std::string&>())) return PhotoError::kBadRequest;
    ids.push_back(element.get<std::string>());
  }
  return ids;
}

Json ids_json(const std::vector<std::string>& ids) { return string_list_json(ids); }

}  // namespace velumora::photos
