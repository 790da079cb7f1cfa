// Percent-decoding and query parsing of request targets.
#include "fuzz_support.h"
#include "base/text.h"
#include "http/helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velumora::http;
  const std::string_view target = fuzz::as_text(data, size);
  const auto [path, query] = split_url(target);
  (void)percent_decode(path, false);
  // Whatever the bytes, the query decoded with the true flag must be valid UTF-8.
  const std::string decoded = percent_decode(query, true);
  if (!velumora::is_valid_utf8(decoded)) abort();
  for (std::string_view name : {"id", "w", "h", "path", ""}) {
    (void)query_param(query, name);
    // query_u32 may refuse a value, but one it returns must lie in 1..65535; the empty name is
    // tried as well.
    if (const auto value = query_u32(query, name); value && (*value < 1 || *value > 65535)) abort();
    (void)query_decimal_u32(query, name);
  }
  (void)is_dev_api_path(path);
  return 0;
}
