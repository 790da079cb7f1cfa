// Nothing a request does may end the program: a handler that throws, or an
// answer the server cannot frame, is answered 500 and the server goes on.
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/files.h"
#include "support/harness.h"

namespace velumora::test {
namespace {

// A missing or unreadable log reads as empty, so the find checks below fail instead of crashing.
std::string shell_log(Harness& h) {
  auto text = read_file(h.data_dir() / "shell.log");
  return text ? *text : std::string();
}

TEST(FailingHandler, AThrowingHandlerIsAnswered500AndLoggedWithoutItsQuery) {
  Harness h;
  // Keeps the real getter so it can be restored, to show the server still serves after the
  // failure.
  const lib::AssetGetter real = h.state().assets;
  h.state().assets = [](std::string_view) -> std::optional<web::FoundAsset> { throw std::runtime_error("boom"); };
  const auto failed = h.get("/album?secret=123");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "500");
  const std::string log = shell_log(h);
  // The log names the method and path, but the query with its secret must not appear.
  EXPECT_NE(log.find("GET /album"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;

  h.state().assets = real;
  const auto next = h.get("/album");
  EXPECT_EQ(next.status, 200);
}

TEST(FailingHandler, APageWhosePolicyOutgrowsTheHeadLimitIs500NotTheEnd) {
  Harness h;
  std::string page = "<!doctype html>";
  // 1400 inline scripts lengthen the page's policy header until it no longer fits the head limit.
  for (int i = 0; i < 1400; ++i) page += "<script>" + std::to_string(i) + "</script>";
  const lib::AssetGetter real = h.state().assets;
  // Only big.html is replaced. Other paths go to the real getter, so /index.html still answers
  // 200.
  h.state().assets = [page, real](std::string_view path) -> std::optional<web::FoundAsset> {
    if (path == "big.html") return web::FoundAsset{"/big.html", page};
    return real(path);
  };
  const auto failed = h.get("/big.html");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "500");
  EXPECT_EQ(h.get("/index.html").status, 200);
}

}  // namespace
}  // namespace velumora::test
