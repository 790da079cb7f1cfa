/*
 * Builds the JSON replies of desktop routes: errors as {"error": code}, success as {"ok": true}
 * and refusals as {"ok": false, "reason": code}. io_error_reply maps an errno through
 * classify_os_error.
 */
#include "http/api.h"

#include "base/os_error.h"

namespace velumora::http {

ApiReply error_reply(uint16_t status, std::string_view code) {
  Json value = Json::object();
  value["error"] = std::string(code);
  return ApiReply{status, std::move(value)};
}

ApiReply error_reply_of(const ApiError& error) { return error_reply(error.status, error.code); }

ApiReply ok_reply() { return ApiReply{200, Json{{"ok", true}}}; }

ApiReply failure_reply(uint16_t status, std::string_view code) {
  return ApiReply{status, Json{{"ok", false}, {"reason", std::string(code)}}};
}

ApiError io_error_reply(int errno_value) {
  const OsFailure failure = classify_os_error(errno_value);
  // Only kDiskFull gets 507; every other failure class gets 500, with the code that
  // os_failure_code names.
  return ApiError{std::string(os_failure_code(failure)), static_cast<uint16_t>(failure == OsFailure::kDiskFull ? 507 : 500)};
}

}  // namespace velumora::http
