// Request framing as RFC 9112 has it, through the real server and gate.
#include <gtest/gtest.h>

#include "support/harness.h"
#include "support/http_client.h"

namespace velumora::test {
namespace {

// Each case is sent on a fresh raw connection and judged by its status line, and refusals also by
// the server closing the connection.
TEST(Framing, AmbiguousHeadsAreRefusedAndRepeatedGateHeadersReadFirstOnly) {
  Harness h;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(h.port()) + "\r\n";
  const std::string cookie = "Cookie: " + h.session_cookie() + "\r\n";
  const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(h.port()) + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    const char* status_line;
    bool closes;
  };
  // Duplicate Host, Transfer-Encoding in HTTP/1.0 and folded header lines are refused with 400 and
  // a close. For repeated Cookie, Origin and Sec-Fetch-Site only the first is read: a wrong first
  // cookie gives 403, while a bad second Origin or Sec-Fetch-Site is ignored.
  const Case cases[] = {
      {"one host", "GET /album HTTP/1.1\r\n" + host + cookie + "\r\n", "HTTP/1.1 200", false},
      {"two hosts, both right", "GET /album HTTP/1.1\r\n" + host + host + cookie + "\r\n", "HTTP/1.1 400", true},
      {"two hosts, the second wrong", "GET /album HTTP/1.1\r\n" + host + "Host: localhost\r\n" + cookie + "\r\n",
       "HTTP/1.1 400", true},
      {"transfer-encoding in 1.0",
       "POST /__desktop/settings HTTP/1.0\r\n" + host + cookie + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       "HTTP/1.1 400", true},
      {"obs-fold", "GET /album HTTP/1.1\r\n" + host + cookie + "X-Folded: a\r\n b\r\n\r\n", "HTTP/1.1 400", true},
      {"obs-fold with a tab", "GET /album HTTP/1.1\r\n" + host + "Cookie: x=1;\r\n\t" + h.session_cookie() + "\r\n\r\n",
       "HTTP/1.1 400", true},
      {"second cookie ignored", "GET /album HTTP/1.1\r\n" + host + "Cookie: other=1\r\n" + cookie + "\r\n",
       "HTTP/1.1 403", false},
      {"second origin ignored", "GET /album HTTP/1.1\r\n" + host + cookie + origin + "Origin: null\r\n\r\n",
       "HTTP/1.1 200", false},
      {"second fetch site ignored",
       "GET /album HTTP/1.1\r\n" + host + cookie + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: cross-site\r\n\r\n",
       "HTTP/1.1 200", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(h.port());
    ASSERT_TRUE(connection.send(c.request));
    const std::string answer = connection.read_response();
    EXPECT_TRUE(answer.starts_with(c.status_line)) << answer.substr(0, 40);
    // Accepted requests and the 403 are not checked for a close; only the 400 refusals are.
    if (c.closes) {
      EXPECT_TRUE(connection.closed_by_peer());
    }
  }
}

}  // namespace
}  // namespace velumora::test
