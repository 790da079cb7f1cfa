/*
 * Reads small JSON bodies for the desktop routes and pulls single typed members out of them; the
 * picker prompt is vetted here too.
 */
#include "desktop_api/request_body.h"

#include <algorithm>

#include "base/text.h"
#include "http/body_reader.h"

namespace velumora::desktop_api {
namespace {

constexpr std::string_view kDefaultPrompt = "Chọn thư mục";
constexpr size_t kMaxTitleCharacters = 80;

}  // namespace

std::optional<Json> read_json_body(http::ApiRequest& request) {
  // A body that is too long is refused whole, never cut and parsed in part.
  auto body = http::read_body(request.body, request.declared_length, kJsonBodyLimit);
  // Any read failure, an over-limit body included, ends here before parsing.
  if (!body) return std::nullopt;
  return parse_json(*body);
}

std::optional<bool> json_bool_field(std::string_view key, const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<std::string> json_url_field(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find("url");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The same rule as json_bool_field, with the key fixed to "exporting".
std::optional<bool> json_exporting_field(const Json& value) { return json_bool_field("exporting", value); }

std::string dialog_title(const std::optional<std::string>& title) {
  if (!title) return std::string(kDefaultPrompt);
  const std::string_view trimmed = trim_unicode(*title);
  // Trimming comes first, so a title of only white space falls back to the default prompt.
  if (trimmed.empty()) return std::string(kDefaultPrompt);
  if (has_control_character(trimmed)) return std::string(kDefaultPrompt);
  // One character per scalar value: count the bytes that start one.
  const auto characters = std::count_if(trimmed.begin(), trimmed.end(),
                                        [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  // Continuation bytes (10xxxxxx) are not counted: "Ảnh" is 5 bytes but 3 characters, so 80
  // characters may take up to 320 bytes.
  if (static_cast<size_t>(characters) > kMaxTitleCharacters) return std::string(kDefaultPrompt);
  return std::string(trimmed);
}

}  // namespace velumora::desktop_api
