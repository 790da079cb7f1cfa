/*
 * Tests the hashing of inline scripts for a page's policy. inline_script_hashes finds lower-case
 * script elements without a src attribute and hashes each one's text. content_security_policy
 * places those items into a fixed policy. item() builds the expected "'sha256-<base64>'" form with
 * the same digest and encoding helpers.
 */
#include "web/script_hashes.h"

#include <gtest/gtest.h>

#include "base/digest.h"
#include "base/text.h"

namespace velumora::web {
namespace {

std::string item(std::string_view script) { return "'sha256-" + base64_encode(sha256(script)) + "'"; }

TEST(InlineScriptHashes, HashesEveryQualifyingElementInOrder) {
  struct Case {
    std::string page;
    std::vector<std::string> scripts;  // the texts whose hashes are expected
  };
  // Before hashing, CR LF and a lone CR become LF. A "<" or even "<script>" inside the text does
  // not end it. The src check reads attribute names only, so "src=x" inside a quoted value does
  // not count.
  const Case cases[] = {
      {"<p>no scripts</p>", {}},
      {"<script>a()</script>", {"a()"}},
      {"<script>x</script><p></p><script>x</script>", {"x", "x"}},  // repeats kept
      {"<script>a\r\nb\rc\r\r\nd</script>", {"a\nb\nc\n\nd"}},
      {"<script></script>", {""}},
      {"<script type=\"module\">m()</script>", {"m()"}},
      {"<script\ttype=module\n>t</script>", {"t"}},
      {"<script>if (a < b) x()</script>", {"if (a < b) x()"}},
      {"<script>w('<script>')</script>", {"w('<script>')"}},
      // A "src" attribute, however written, means no inline text.
      {"<script src=a.js></script>", {}},
      {"<script src=\"a.js\"></script>", {}},
      {"<script type=module src='a.js' defer></script>", {}},
      {"<script async\nsrc = \"a.js\"></script>", {}},
      {"<script src\t=a.js></script>", {}},
      {"<script SRC=a.js></script>", {}},
      {"<script type=a\xC2\xA0src=b></script>", {}},  // no-break space is white space
      // Not a "src" attribute.
      {"<script data-src=a.js>d()</script>", {"d()"}},
      {"<script srcdoc=x>s()</script>", {"s()"}},
      {"<script type=\"src=x\">q()</script>", {"q()"}},
      // Other tag names, or upper case, are not script elements.
      {"<scripts>z</script>", {}},
      {"<script-x>z</script><script>k</script>", {"k"}},
      {"<SCRIPT>u</SCRIPT>", {}},
      // Unterminated: the scan ends, keeping what it found.
      {"<script>a</script><script>b", {"a"}},
      {"<script>a</script><script", {"a"}},
      {"<script src=x", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    std::vector<std::string> expected;
    for (const auto& script : c.scripts) expected.push_back(item(script));
    // Hashes come in page order with repeats kept, so the whole list is compared at once.
    EXPECT_EQ(inline_script_hashes(c.page), expected);
  }
}

TEST(InlineScriptHashes, LineEndsDoNotChangeTheHash) {
  EXPECT_EQ(inline_script_hashes("<script>\r\nlet a = 1;\r\nlet b = 2;\r\n</script>"),
            inline_script_hashes("<script>\nlet a = 1;\nlet b = 2;\n</script>"));
}

TEST(InlineScriptHashes, EmptyScriptHasTheHashOfEmptyText) {
  EXPECT_EQ(inline_script_hashes("<script></script>"),
            std::vector<std::string>{"'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"});
}

// An invalid byte in the text is hashed as U+FFFD, whose UTF-8 form is EF BF BD. The same byte
// inside the tag leaves the element unrecognised, so nothing is hashed.
TEST(InlineScriptHashes, InvalidUtf8IsHashedInItsReplacedForm) {
  EXPECT_EQ(inline_script_hashes("<script>\xFF</script>"), std::vector<std::string>{item("\xEF\xBF\xBD")});
  EXPECT_EQ(inline_script_hashes("<script\xFF>x</script>"), std::vector<std::string>{});
}

// The head and tail never change. Each inline script adds a space and its item between them, in
// page order, and the src script adds none.
TEST(ContentSecurityPolicy, ListsTheHashesBetweenScriptSourcesAndStyles) {
  const std::string head = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'";
  const std::string tail =
      "; style-src 'self' 'unsafe-inline' https:; font-src 'self' data: https:; img-src 'self' data: blob: https:; "
      "media-src 'self' data: blob:; connect-src 'self' data: blob: https:; worker-src 'self' blob:; "
      "object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'";
  EXPECT_EQ(content_security_policy("<p>plain</p>"), head + tail);
  EXPECT_EQ(content_security_policy("<script>a</script><script src=b.js></script><script>c</script>"),
            head + " " + item("a") + " " + item("c") + tail);
}

}  // namespace
}  // namespace velumora::web
