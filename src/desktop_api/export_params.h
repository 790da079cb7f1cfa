// Reading the input of the export ops: query values, and the answers to
// refused bodies, with the protocol's rules. Every failure is an
// ExportError ready to be answered.
// Run on the request's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "export/export_error.h"

namespace velumora::desktop_api {

// An unsigned decimal: one optional leading "+", then ASCII digits only
// (leading zeros allowed), at most 18446744073709551615.
std::optional<uint64_t> parse_u64_param(std::string_view text);

// The decoded query value read by parse_u64_param; 400 "bad_request" when
// it is missing or invalid.
Result<uint64_t, exporting::ExportError> query_u64(std::string_view query, std::string_view name);

// The decoded query value; 400 "bad_request" when it is missing or empty.
Result<std::string, exporting::ExportError> query_string(std::string_view query, std::string_view name);

}  // namespace velumora::desktop_api
