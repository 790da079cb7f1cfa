// Set-Cookie headers of the remote service (one per line) taken into the
// jar, and the jar's JSON form read back.
#include "fuzz_support.h"
#include "proxy/cookie_jar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velumora::proxy;
  const std::string_view text = fuzz::as_text(data, size);
  CookieMap cookies;
  (void)update_cookie_jar(cookies, fuzz::lines_of(text));
  const auto again = parse_cookie_jar_json(cookie_jar_json(cookies));
  if (!again || *again != cookies) abort();
  (void)parse_cookie_jar_json(text);
  return 0;
}
