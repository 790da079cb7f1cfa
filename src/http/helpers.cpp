/*
 * Request-target helpers: split_url cuts a target into an encoded path and query, the query
 * readers walk that query for the first parameter whose decoded name matches and decode only its
 * value, and the number readers narrow that value to a sign-checked decimal. The reply builders
 * give a status code, fixed headers and a body; json_response routes through json_error_response
 * so both JSON forms carry the same headers.
 */
#include "http/helpers.h"

#include "base/text.h"

namespace velumora::http {

std::pair<std::string_view, std::string_view> split_url(std::string_view target) {
  // The fragment goes first so a "?" inside it never starts the query: "/p#a?b" gives path "/p"
  // and an empty query.
  if (const size_t hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  const size_t question = target.find('?');
  if (question == std::string_view::npos) return {target, {}};
  return {target.substr(0, question), target.substr(question + 1)};
}

std::string percent_decode(std::string_view bytes, bool plus_as_space) {
  return utf8_lossy(percent_decode_bytes(bytes, plus_as_space));
}

namespace {

// The still-encoded value of the first parameter whose decoded name is
// `name`; "" for a parameter without "=".
std::optional<std::string_view> raw_query_value(std::string_view query, std::string_view name) {
  // Walks the "&"-separated pieces in order; the name is the text before the first "=", decoded
  // with "+" as a space, so "a+b=1" matches the name "a b".
  size_t start = 0;
  for (;;) {
    const size_t amp = query.find('&', start);
    // The last piece has no "&" after it and runs to the end of the query.
    const std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const size_t eq = piece.find('=');
    const std::string_view raw_name = piece.substr(0, eq);
    if (percent_decode(raw_name, true) == name) {
      return eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    }
    if (amp == std::string_view::npos) return std::nullopt;
    start = amp + 1;
  }
}

}  // namespace

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  const auto raw = raw_query_value(query, name);
  if (!raw) return std::nullopt;
  return percent_decode(*raw, true);
}

std::optional<uint32_t> query_decimal_u32(std::string_view query, std::string_view name) {
  auto raw = raw_query_value(query, name);
  if (!raw) return std::nullopt;
  std::string_view value = *raw;
  // The sign is taken from the raw text, because decoding with plus_as_space would already have
  // made a raw "+" a space.
  if (value.starts_with('+')) {
    value.remove_prefix(1);
  } else if (value.size() >= 3 && value.starts_with("%2") && (value[2] == 'B' || value[2] == 'b')) {
    value.remove_prefix(3);
  }
  // After one sign is removed, a second encoded one survives decoding: "%2B%2B7" leaves "%2B7",
  // which decodes to "+7" and is refused below.
  const std::string digits = percent_decode_bytes(value, true);
  if (digits.starts_with('+')) return std::nullopt;  // one sign at most
  const auto number = parse_decimal_u64(digits);
  // The value is parsed as 64-bit first, so "4294967296" parses but is refused here rather than
  // wrapping.
  if (!number || *number > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*number);
}

std::optional<uint32_t> query_u32(std::string_view query, std::string_view name) {
  const auto number = query_decimal_u32(query, name);
  if (!number || *number < 1 || *number > 65535) return std::nullopt;
  return number;
}

bool is_dev_api_path(std::string_view path) {
  constexpr std::string_view kDev = "/api/dev";
  // The prefix must end there or be followed by "/": "/api/dev/x" is true, "/api/devices" false.
  return path == kDev || (path.starts_with(kDev) && path.size() > kDev.size() && path[kDev.size()] == '/');
}

Header make_header(std::string_view name, std::string_view value) { return Header{std::string(name), std::string(value)}; }

Response status_response(uint16_t status, std::string_view body) {
  Response response;
  response.status = status;
  // Unlike the JSON replies, this one also carries nosniff.
  response.headers = {make_header("Content-Type", "text/plain; charset=utf-8"), make_header("Cache-Control", "no-store"),
                      make_header("X-Content-Type-Options", "nosniff")};
  response.body = std::string(body);
  return response;
}

Response json_response(uint16_t status, const Json& value) { return json_error_response(status, json_text(value)); }

Response json_error_response(uint16_t status, std::string_view text) {
  Response response;
  response.status = status;
  response.headers = {make_header("Content-Type", "application/json; charset=utf-8"),
                      make_header("Cache-Control", "no-store")};
  response.body = std::string(text);
  return response;
}

Json json_string(std::string_view text) { return Json(utf8_lossy(text)); }

}  // namespace velumora::http
