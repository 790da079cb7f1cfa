// The request head as the server reads it: the raw obs-fold check, Beast's
// parser set up as a connection sets it up, the framing checks, then the
// gate over the parsed target and headers.
#include "fuzz_support.h"
#include "lib/gate.h"
#include "server/connection.h"

#include <boost/asio/buffer.hpp>

namespace {

// The first header of that name, ASCII case-insensitively, as a Request answers.
std::optional<std::string_view> first_header(const boost::beast::http::request_header<>& head, std::string_view name) {
  for (const auto& field : head) {
    const std::string_view field_name = field.name_string();
    if (field_name.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      same = (field_name[i] | 0x20) == (name[i] | 0x20);
    }
    if (same) return std::string_view(field.value());
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace http = boost::beast::http;
  using velumora::server::Connection;
  const std::string_view bytes = fuzz::as_text(data, size);
  const size_t end = bytes.find("\r\n\r\n");
  if (end != std::string_view::npos && Connection::has_obs_fold(bytes.substr(0, end + 2))) return 0;

  http::request_parser<http::buffer_body> parser;
  parser.header_limit(65536);
  parser.body_limit(std::numeric_limits<uint64_t>::max());
  parser.eager(false);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !parser.is_header_done()) return 0;
  const auto& message = parser.get();
  if (!Connection::framing_is_sound(message)) return 0;
  (void)parser.content_length();
  (void)parser.keep_alive();

  velumora::lib::GateFields fields;
  fields.host = first_header(message, "Host");
  fields.origin = first_header(message, "Origin");
  fields.fetch_site = first_header(message, "Sec-Fetch-Site");
  fields.cookie = first_header(message, "Cookie");
  const std::string target(message.target());
  fields.target = target;
  (void)velumora::lib::decide_gate(fields, std::string(48, 'a'), 4242);
  return 0;
}
