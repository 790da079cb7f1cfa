// Reading photo ids out of the JSON bodies of the photo routes, and
// writing id lists back. Pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "photos/photo_error.h"

namespace velumora::photos {

// Most ids one list of photo ids may hold (the "ids" of prefetch, status,
// forget and relink): a longer list is refused as it is parsed.
inline constexpr size_t kMaxIdList = 20000;

// The member `key` of an object body when it is a string holding a photo
// id; none otherwise (not an object, missing, another type, not an id).
std::optional<std::string> photo_id_member(const Json& body, std::string_view key);

// The elements of the body's "ids" array, in order, duplicates kept.
// kBadRequest when the body is not an object, "ids" is not an array, or an
// element is not a string holding a photo id.
Result<std::vector<std::string>, PhotoError> parse_ids(const Json& body);

// A JSON array of the ids, in order.
Json ids_json(const std::vector<std::string>& ids);

}  // namespace velumora::photos
