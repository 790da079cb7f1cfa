// The records that cross from the server into the desktop services: what a
// route sees of its request, and what it answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace velumora::http
