#include "export/params.h"

#include "base/text.h"
#include "http/helpers.h"

namespace velumora::exporting {
namespace {

ErrorRecord bad_request() { return ErrorRecord{"bad_request", 400}; }

}  // namespace

std::optional<uint64_t> parse_u64_param(std::string_view text) { return parse_decimal_u64(text); }

Result<uint64_t, ErrorRecord> query_u64(std::string_view query, std::string_view name) {
  const auto text = http::query_param(query, name);
  if (!text) return bad_request();
  auto value = parse_u64_param(*text);
  if (!value) return bad_request();
  return *value;
}

Result<std::string, ErrorRecord> query_string(std::string_view query, std::string_view name) {
  auto text = http::query_param(query, name);
  if (!text || text->empty()) return bad_request();
  return std::move(*text);
}

ErrorRecord body_error(const http::BodyFailure& failure) {
  return failure.error == http::BodyError::kTooLarge ? ErrorRecord{"too_large", 413} : bad_request();
}

}  // namespace velumora::exporting
