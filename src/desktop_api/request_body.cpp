#include "desktop_api/request_body.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace velumora::desktop_api {
namespace {

constexpr std::string_view kDefaultPrompt = "Chọn thư mục";
constexpr size_t kMaxTitleCharacters = 80;

}  // namespace

Result<std::string> read_body_limited(http::ApiRequest& request, uint64_t limit) {
  return read_body_limited(request.body, limit);
}

Result<std::string> read_body_limited(server::BodyReader& reader, uint64_t limit, uint64_t reserve) {
  reader.set_limit(limit);
  std::string body;
  body.reserve(static_cast<size_t>(std::min(reserve, limit)));
  std::array<char, 65536> buffer;
  while (body.size() < limit) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), limit - body.size()));
    auto n = reader.read(std::span(buffer.data(), want));
    if (!n) return n.error();
    if (*n == 0) break;
    body.append(buffer.data(), *n);
  }
  return body;
}

std::optional<Json> read_json_body(http::ApiRequest& request) {
  if (request.declared_length && *request.declared_length > kJsonBodyLimit) return std::nullopt;
  // One byte past the limit shows an undeclared body that is too long: it is
  // refused whole, never cut and parsed in part.
  auto body = read_body_limited(request, kJsonBodyLimit + 1);
  if (!body || body->size() > kJsonBodyLimit) return std::nullopt;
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

std::optional<bool> json_exporting_field(const Json& value) { return json_bool_field("exporting", value); }

std::string dialog_title(const std::optional<std::string>& title) {
  if (!title) return std::string(kDefaultPrompt);
  const std::string_view trimmed = trim_unicode(*title);
  if (trimmed.empty()) return std::string(kDefaultPrompt);
  if (has_control_character(trimmed)) return std::string(kDefaultPrompt);
  // One character per scalar value: count the bytes that start one.
  const auto characters = std::count_if(trimmed.begin(), trimmed.end(),
                                        [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  if (static_cast<size_t>(characters) > kMaxTitleCharacters) return std::string(kDefaultPrompt);
  return std::string(trimmed);
}

}  // namespace velumora::desktop_api
