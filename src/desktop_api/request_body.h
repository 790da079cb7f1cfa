// Reading what the web application sends to the desktop routes: JSON
// bodies (through the one body reader, http/body_reader.h) and the few
// fields the routes read.
// Run on the request's own thread.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "http/api.h"

namespace velumora::desktop_api {

// Largest JSON body the small routes read.
inline constexpr uint64_t kJsonBodyLimit = 65536;

// One JSON value of any type, or none: for a body over 65,536 bytes
// (declared or not), a read error, or text that is not one JSON document.
std::optional<Json> read_json_body(http::ApiRequest& request);

// Members of an object body; absent for another type, a missing member or a
// non-object value.
std::optional<bool> json_bool_field(std::string_view key, const Json& value);
std::optional<std::string> json_url_field(const Json& value);
std::optional<bool> json_exporting_field(const Json& value);

// The prompt of a native picker: the title trimmed of white space, unless it
// is empty, longer than 80 characters or holds a control character; then
// the default prompt "Chọn thư mục".
std::string dialog_title(const std::optional<std::string>& title);

}  // namespace velumora::desktop_api
