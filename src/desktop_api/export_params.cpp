/*
 * Reads the export ops' query values: numbers through parse_decimal_u64, strings as decoded text.
 * A missing, empty or malformed value becomes ExportError::kBadRequest.
 */
#include "desktop_api/export_params.h"

#include "base/text.h"
#include "http/helpers.h"

namespace velumora::desktop_api {

using exporting::ExportError;

std::optional<uint64_t> parse_u64_param(std::string_view text) { return parse_decimal_u64(text); }

Result<uint64_t, ExportError> query_u64(std::string_view query, std::string_view name) {
  const auto text = http::query_param(query, name);
  if (!text) return ExportError::kBadRequest;
  auto value = parse_u64_param(*text);
  if (!value) return ExportError::kBadRequest;
  return *value;
}

Result<std::string, ExportError> query_string(std::string_view query, std::string_view name) {
  auto text = http::query_param(query, name);
  // An empty value is refused just like a missing one, so "job=" fails with bad_request.
  if (!text || text->empty()) return ExportError::kBadRequest;
  return std::move(*text);
}

}  // namespace velumora::desktop_api
