// Request and reply helpers shared by the server, the asset delivery and the
// desktop services: cutting a request target, reading query parameters,
// percent-decoding, and the short fixed or JSON replies. Pure functions,
// safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "server/http_server.h"

namespace velumora::http {

using server::Header;
using server::Response;

// Path and query of a request target: everything from the first "#" is
// dropped, then the text is cut at the first "?". Both stay encoded.
std::pair<std::string_view, std::string_view> split_url(std::string_view target);

// Decodes %XX escapes (a "%" without two hex digits after it stays as it
// is) and, when `plus_as_space`, "+" as a space. The bytes are then read as
// UTF-8 with invalid sequences replaced by U+FFFD.
std::string percent_decode(std::string_view bytes, bool plus_as_space);

// Value of the first parameter whose decoded name equals `name`, decoded;
// a parameter without "=" has the empty value. Absent when none matches.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// The value of query_param read as an unsigned 32-bit decimal: one optional
// leading "+", written as it is or as %2B, then digits only (which may be
// percent-encoded). The "+" is looked for before decoding, where a raw "+"
// would already be a space; a leading space (%20) is not a sign and gives
// absent. Absent for anything else and above 4294967295.
std::optional<uint32_t> query_decimal_u32(std::string_view query, std::string_view name);

// query_decimal_u32 from 1 to 65535; absent otherwise.
std::optional<uint32_t> query_u32(std::string_view query, std::string_view name);

// True for "/api/dev" and paths below it.
bool is_dev_api_path(std::string_view path);

Header make_header(std::string_view name, std::string_view value);

// Plain-text reply whose body is the status number ("400", "404").
Response status_response(uint16_t status, std::string_view body);

// The value as the program's JSON text.
Response json_response(uint16_t status, const Json& value);

// A fixed JSON text, sent as it stands.
Response json_error_response(uint16_t status, std::string_view json_text);

Json json_string(std::string_view text);

}  // namespace velumora::http
