// The records that cross from the server into the desktop services: what a
// route sees of its request, and what it answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "server/http_server.h"

namespace velumora::http {

// Borrowed from the request for the time of its handling, on its thread.
struct ApiRequest {
  std::optional<uint64_t> declared_length;  // Content-Length, absent when none was sent
  std::string method;                       // as sent, compared case-sensitively
  std::string path;                         // still percent-encoded
  std::string query;                        // still percent-encoded, without "?"
  server::BodyReader& body;                 // reading consumes it
};

struct ApiReply {
  uint16_t status = 200;
  Json value;
};

// A failure of a desktop route, answered as {"error": code} with `status`.
// Codes are fixed texts of lower-case words joined by "_".
struct ApiError {
  std::string code;
  uint16_t status = 500;
};

// {"error": code} with the status.
ApiReply error_reply(uint16_t status, std::string_view code);
ApiReply error_reply_of(const ApiError& error);
// {"ok": true} with 200.
ApiReply ok_reply();
// {"ok": false, "reason": code} with the status.
ApiReply failure_reply(uint16_t status, std::string_view code);

// The error record of a failed file operation: 507 "disk_full" when the
// storage is full (ENOSPC only), 500 "io" for everything else.
ApiError io_error_reply(int errno_value);

}  // namespace velumora::http
