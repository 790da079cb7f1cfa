// Which request targets under "/api/" the reverse proxy forwards. The
// checks look at the decoded path; the target sent upstream stays as the
// client wrote it. Pure functions, safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace velumora::proxy {

enum class PathVerdict {
  kForward,
  kBadPath,   // 400 "bad_path": outside "/api/", a control character, a backslash, a dot segment
  kNotFound,  // 404 "not_found": the service's admin area, or its developer area when not `dev`
};

// The checks, in this order: control characters in the whole target; a
// path beginning with "/api/"; after percent-decoding, no backslash, no
// control character and no "." or ".." segment; then the admin and
// developer areas, ASCII letters compared in lower case. The dot-segment
// and area checks are also made on a normalised copy (repeated "/"
// collapsed, ";" parameters cut from each segment), because servers read
// "/api//admin" and "/api/admin;x" as "/api/admin"; on that copy the
// area's name also loses trailing dots and blanks, which some servers drop
// ("/api/admin." and "/api/admin%20" are the admin area, "/api/admin.json"
// is not).
PathVerdict check_api_target(std::string_view target, bool dev);

// A Location of the remote service made relative to this server: the
// origin followed by nothing gives "/", by "?…" gives "/?…", by "/…" gives
// "/…". Compared byte for byte with `api_base` (its trailing "/" removed),
// then with `public_origin`; any other value is returned unchanged.
std::string rewrite_location(std::string_view value, std::string_view api_base, std::string_view public_origin);

}  // namespace velumora::proxy
