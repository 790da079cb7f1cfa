// The export protocol's numbers: the u64 parameters of a query and the band
// geometry they give. Input: a query string, e.g.
// "kind=tiff&width=..&height=..&rows_per_strip=..&y=..&rows=..".
#include "fuzz_support.h"
#include "base/json.h"
#include "export/band.h"
#include "export/format.h"
#include "desktop_api/export_params.h"

// The empty-query check must never fire: parse_u64_param handed nothing is not expected to give a
// number, and reaching abort marks a fault in it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velumora;
  using namespace velumora::exporting;
  using namespace velumora::desktop_api;
  const std::string_view query = fuzz::as_text(data, size);
  if (const auto value = parse_u64_param(query); value && query.empty()) abort();
  // Any failure of query_u64 becomes nullopt, so a malformed or absent parameter just leaves its
  // field out of the body.
  auto number = [&](std::string_view name) -> std::optional<uint64_t> {
    auto value = query_u64(query, name);
    if (!value) return std::nullopt;
    return *value;
  };
  (void)query_string(query, "path");
  Json body = Json::object();
  const auto kind = query_string(query, "kind");
  // Without a kind the format falls back to "jpeg", so the numeric fields still reach
  // parse_export_format.
  body["format"] = kind ? *kind : "jpeg";
  for (std::string_view name : {"width", "height", "rows_per_strip", "bits"}) {
    if (const auto value = number(name)) body[std::string(name)] = *value;
  }
  body["quality"] = 0.9;
  const auto format = parse_export_format(body);
  const auto y = number("y");
  const auto rows = number("rows");
  // The band rows are checked only when the format parses and both y and rows are numbers.
  if (format && y && rows) (void)check_band_rows(*format, *y, *rows);
  return 0;
}
