// Reading the input of the export ops: query values and bodies, with the
// protocol's rules. Every failure is an ErrorRecord ready to be answered.
// Run on the request's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "export/job.h"
#include "server/http_server.h"

namespace velumora::exporting {

// An unsigned decimal: one optional leading "+", then ASCII digits only
// (leading zeros allowed), at most 18446744073709551615.
std::optional<uint64_t> parse_u64_param(std::string_view text);

// The decoded query value read by parse_u64_param; 400 "bad_request" when
// it is missing or invalid.
Result<uint64_t, ErrorRecord> query_u64(std::string_view query, std::string_view name);

// The decoded query value; 400 "bad_request" when it is missing or empty.
Result<std::string, ErrorRecord> query_string(std::string_view query, std::string_view name);

// The whole body, at most `limit` bytes: a declared length over the limit
// is 413 "too_large" before anything is read; more than `limit` bytes read
// (at most one more is read) is 413; a failed read, or a length other than
// the declared one, is 400 "bad_request".
Result<std::string, ErrorRecord> read_body_limited(server::BodyReader& body, std::optional<uint64_t> declared,
                                                   uint64_t limit);

}  // namespace velumora::exporting
