/*
 * Turns query values and request bodies of the export ops into typed results, with every failure
 * an ErrorRecord: 400 "bad_request" for missing or malformed input, 413 "too_large" for a body
 * over the limit.
 */
#include "export/params.h"

#include "base/text.h"
#include "desktop_api/request_body.h"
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

Result<std::string, ErrorRecord> read_body_limited(server::BodyReader& body, std::optional<uint64_t> declared,
                                                   uint64_t limit) {
  // An announced oversize body is refused without reading any of it.
  if (declared && *declared > limit) return ErrorRecord{"too_large", 413};
  // One byte past the limit shows a body that is too long. Nothing is
  // reserved from the declared length: memory follows the bytes that come.
  auto bytes = desktop_api::read_body_limited(body, limit + 1);
  if (!bytes) {
    // The inner reader's own too_large error is passed on as 413; every other read failure becomes
    // 400.
    if (bytes.error().code == "too_large") return ErrorRecord{"too_large", 413};
    return bad_request();
  }
  if (bytes->size() > limit) return ErrorRecord{"too_large", 413};
  // Checked after the size test, so a body past the limit is 413 even if its declared length was
  // also wrong; declared 10 with 8 bytes read gives 400.
  if (declared && *declared != bytes->size()) return bad_request();
  return std::move(*bytes);
}

}  // namespace velumora::exporting
