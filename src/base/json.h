// JSON values and the program's one JSON text form.
//
// Values are nlohmann::json, whose objects keep members sorted by byte order
// of their keys. Text written by the program is compact, with the short
// escapes for quotation mark, backslash, \b \f \n \r \t, \u00xx (lower-case
// hex) for other control characters, and every other character as UTF-8;
// invalid UTF-8 inside a string is written as U+FFFD, never thrown.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velumora {

using Json = nlohmann::json;

// Deepest nesting that parsing accepts; deeper documents are refused so that
// no later recursive walk (writing, comparing) can exhaust a thread's stack.
inline constexpr int kMaxJsonDepth = 128;

// Parses one JSON document, white space allowed around it. Nothing but
// white space may follow the value. Invalid UTF-8 in strings, comments, a
// byte-order mark, nesting deeper than kMaxJsonDepth: all refused. Never
// throws.
std::optional<Json> parse_json(std::string_view text);

// How large a document parse_json_within may build: a hostile body of a
// few megabytes can otherwise become hundreds of megabytes of values.
struct JsonSizeLimits {
  size_t max_array_elements = SIZE_MAX;  // in any one array
  size_t max_values = SIZE_MAX;          // in the whole document, containers included
};

enum class JsonRefusal {
  kInvalid,   // not one JSON document by the rules of parse_json
  kTooLarge,  // an array or the document passed its limit
};

// As parse_json, but the values are counted as they are parsed and the
// parse stops at the first one past a limit: an oversized document never
// becomes a value. A document that is both too large and invalid further
// on is kTooLarge. Never throws.
std::optional<Json> parse_json_within(std::string_view text, const JsonSizeLimits& limits, JsonRefusal& refusal);

// Compact text as described above. Never throws.
std::string json_text(const Json& value);

// Appends `text` as a JSON string in the form json_text writes: the
// quotation marks around it, the short escapes, \u00xx for other control
// characters, invalid UTF-8 as U+FFFD. For writers that lay out their own
// member order.
void append_json_string(std::string& out, std::string_view text);

// A JSON array of the strings, in their order.
Json string_list_json(const std::vector<std::string>& items);

}  // namespace velumora
