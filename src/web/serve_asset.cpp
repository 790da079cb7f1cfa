/*
 * Builds the HTTP answer for one embedded asset. Headers come from the key and the ETag from the
 * bytes. The answer is either a bodiless 304 when If-None-Match matches, or a 200 carrying the
 * bytes, with a policy header for ".html" keys.
 */
#include "http/helpers.h"
#include "web/asset_headers.h"
#include "web/assets.h"
#include "web/script_hashes.h"

namespace velumora::web {

server::Response serve_asset(std::string_view key, std::string bytes, std::optional<std::string_view> if_none_match) {
  // The ETag is taken over the whole body even when the answer is 304:
  // nothing is cached between requests.
  const std::string etag = make_etag(bytes);
  server::Response response;
  response.headers = {
      http::make_header("Content-Type", content_type_for(key)),
      http::make_header("Cache-Control", cache_control_for(key)),
      http::make_header("ETag", etag),
      http::make_header("X-Content-Type-Options", "nosniff"),
      http::make_header("Referrer-Policy", "same-origin"),
  };
  // Returning here, before the policy is added, means the inline-script scan runs only for full
  // HTML answers.
  if (if_none_match && if_none_match_hits(*if_none_match, etag)) {
    response.status = 304;
    return response;
  }
  if (key.ends_with(".html")) {
    response.headers.push_back(http::make_header("Content-Security-Policy", content_security_policy(bytes)));
  }
  response.status = 200;
  response.body = std::move(bytes);
  return response;
}

}  // namespace velumora::web
