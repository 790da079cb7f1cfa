/*
 * Tests parse_url against several sources: the shared Web Platform Tests fixture, hand-picked
 * records that callers classify, the domain-mapping options, inputs that must fail, and random
 * junk. Results are compared through getters_of, the same getter view the fixture uses. Each
 * success is also parsed again from its own href, to check that the serialisation round-trips.
 * printable escapes control and non-ASCII bytes so that traces and mismatches stay readable.
 */
#include "url/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

namespace velumora::url {
namespace {

// Control bytes and non-ASCII spelled out, so a failing case can be read.
std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes below space, and from DEL upwards, are escaped as \xHH. For 0xC3 the high nibble 12
    // gives 'C' and the low nibble 3 gives '3', so the output is \xC3.
    if (byte < 0x20 || byte >= 0x7F) {
      constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// The URL object's getters, which is how the Web Platform Tests describe
// the expected record.
nlohmann::json getters_of(const Url& url) {
  // An absent host reads as an empty hostname, which is how the getters show URLs such as mailto:
  // that have none.
  const std::string hostname = url.host.value_or("");
  const std::string port = url.port ? std::to_string(*url.port) : "";
  const auto prefixed = [](char mark, const std::optional<std::string>& piece) {
    return piece && !piece->empty() ? mark + *piece : std::string();
  };
  return {
      {"href", url.href()},
      {"protocol", url.scheme + ":"},
      {"username", url.username},
      {"password", url.password},
      {"host", port.empty() ? hostname : hostname + ":" + port},
      {"hostname", hostname},
      {"port", port},
      {"pathname", url.path},
      {"search", prefixed('?', url.query)},
      {"hash", prefixed('#', url.fragment)},
  };
}

TEST(ParseUrl, MatchesWebPlatformTestsForAbsoluteInput) {
  std::ifstream file(VELUMORA_TEST_URL_DATA);
  // With exceptions off, bad JSON yields a discarded value instead of throwing. That value is not
  // an array, so the next assertion stops the test and names the file.
  const auto data = nlohmann::json::parse(file, nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(data.is_array()) << "cannot read " << VELUMORA_TEST_URL_DATA;

  size_t successes = 0, failures = 0;
  for (const auto& entry : data) {
    if (!entry.is_object()) continue;  // strings are comments
    const std::string input = entry.at("input");
    SCOPED_TRACE("input: " + printable(input));
    const auto url = parse_url(input);
    if (entry.contains("failure")) {
      ++failures;
      // The streamed message is built only when the check fails, that is, when url holds a value,
      // so url-> is reached only in that case.
      EXPECT_FALSE(url) << "parsed as " << printable(url->href());
      continue;
    }
    ++successes;
    if (!url) {
      ADD_FAILURE() << "failed to parse";
      continue;
    }
    // Each getter is compared by name against the fixture field of the same name; at() throws if
    // the fixture lacks that field.
    const auto actual = getters_of(*url);
    for (const auto& [name, value] : actual.items()) {
      EXPECT_EQ(printable(value.get<std::string>()), printable(entry.at(name).get<std::string>()))
          << name;
    }
    // The serialisation is itself an absolute URL that parses to the same.
    const auto again = parse_url(url->href());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->href(), url->href());
  }
  // Guards against a fixture that silently loses entries.
  EXPECT_EQ(successes, 325u);
  EXPECT_EQ(failures, 213u);
}

// The URLs the external opener and the navigation policy look at.
TEST(ParseUrl, GivesTheRecordCallersClassify) {
  struct Case {
    std::string_view input;
    std::string_view href;
    std::string_view scheme;
    std::optional<std::string_view> host;
    std::optional<uint16_t> port;
    std::string_view path;
    bool opaque;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
  };
  // Default ports (http :80, https :443) are dropped and leave port empty, while https :80 keeps
  // its port. IPv6 hosts keep their brackets and are compressed. Opaque-path URLs such as mailto:
  // have no host, while file: has an empty but present host.
  const Case cases[] = {
      {"http://127.0.0.1:47861/album?x=1#top", "http://127.0.0.1:47861/album?x=1#top", "http",
       "127.0.0.1", 47861, "/album", false, "x=1", "top"},
      {"HTTP://EXAMPLE.com", "http://example.com/", "http", "example.com", {}, "/", false, {}, {}},
      {"http://[::1]:47861/", "http://[::1]:47861/", "http", "[::1]", 47861, "/", false, {}, {}},
      {"http://[0:0::1]/", "http://[::1]/", "http", "[::1]", {}, "/", false, {}, {}},
      {"http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/", "http", "[1::2:0:0:3:4]", {}, "/",
       false, {}, {}},
      {"http://0x7f.1/", "http://127.0.0.1/", "http", "127.0.0.1", {}, "/", false, {}, {}},
      {"http://2130706433/", "http://127.0.0.1/", "http", "127.0.0.1", {}, "/", false, {}, {}},
      {"http://127.0.0.1:80/", "http://127.0.0.1/", "http", "127.0.0.1", {}, "/", false, {}, {}},
      {"https://127.0.0.1:443", "https://127.0.0.1/", "https", "127.0.0.1", {}, "/", false, {}, {}},
      {"https://127.0.0.1:80/", "https://127.0.0.1:80/", "https", "127.0.0.1", 80, "/", false, {}, {}},
      {"http://localhost:47861", "http://localhost:47861/", "http", "localhost", 47861, "/", false, {},
       {}},
      {"http://a.localhost/", "http://a.localhost/", "http", "a.localhost", {}, "/", false, {}, {}},
      {"http://A.LocalHost./x", "http://a.localhost./x", "http", "a.localhost.", {}, "/x", false, {},
       {}},
      {"http://\xC3\x89XAMPLE.com/", "http://xn--xample-9ua.com/", "http", "xn--xample-9ua.com", {},
       "/", false, {}, {}},
      {"mailto:someone@example.com", "mailto:someone@example.com", "mailto", {}, {},
       "someone@example.com", true, {}, {}},
      {"mailto:a@b.c?subject=Hi there", "mailto:a@b.c?subject=Hi%20there", "mailto", {}, {}, "a@b.c",
       true, "subject=Hi%20there", {}},
      {"about:blank", "about:blank", "about", {}, {}, "blank", true, {}, {}},
      {"about:srcdoc", "about:srcdoc", "about", {}, {}, "srcdoc", true, {}, {}},
      {"about:blank#top", "about:blank#top", "about", {}, {}, "blank", true, {}, "top"},
      {"blob:http://127.0.0.1:47861/uuid", "blob:http://127.0.0.1:47861/uuid", "blob", {}, {},
       "http://127.0.0.1:47861/uuid", true, {}, {}},
      {"data:text/plain,hi", "data:text/plain,hi", "data", {}, {}, "text/plain,hi", true, {}, {}},
      {"javascript:alert(1)", "javascript:alert(1)", "javascript", {}, {}, "alert(1)", true, {}, {}},
      // Tab and newline are removed anywhere, before the scheme is read.
      {"java\tscr\nipt:alert(1)", "javascript:alert(1)", "javascript", {}, {}, "alert(1)", true, {},
       {}},
      {"http://exa\tm\nple.com/a\rb", "http://example.com/ab", "http", "example.com", {}, "/ab", false,
       {}, {}},
      {"  http://x/ \x01", "http://x/", "http", "x", {}, "/", false, {}, {}},
      // Other controls in the path are percent-encoded, not removed.
      {"http://x/a\x01" "b", "http://x/a%01b", "http", "x", {}, "/a%01b", false, {}, {}},
      {"file:///tmp/x", "file:///tmp/x", "file", "", {}, "/tmp/x", false, {}, {}},
      {"file://localhost/tmp/x", "file:///tmp/x", "file", "", {}, "/tmp/x", false, {}, {}},
      {"http://x/?", "http://x/?", "http", "x", {}, "/", false, "", {}},
      {"http://x/#", "http://x/#", "http", "x", {}, "/", false, {}, ""},
      {"http://x/a/../b/./c", "http://x/b/c", "http", "x", {}, "/b/c", false, {}, {}},
      {"sc://h", "sc://h", "sc", "h", {}, "", false, {}, {}},
  };
  // The fields callers read directly are checked, not just href, because has_opaque_path and the
  // optional host and query are how callers tell kinds of URL apart.
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.input));
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->has_opaque_path, c.opaque);
    EXPECT_EQ(url->query, c.query);
    EXPECT_EQ(url->fragment, c.fragment);
  }
}

// Domain to ASCII runs UTS #46 with CheckHyphens and VerifyDnsLength off,
// CheckBidi and CheckJoiners on, and nontransitional processing.
TEST(ParseUrl, MapsDomainsWithTheStandardsUts46Options) {
  // Seventy letters exceeds the 63-byte DNS label limit, so a success here shows that length
  // checks are off.
  const std::string long_label(70, 'a');
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"a-.com", "a-.com"},
      {"-x.com", "-x.com"},
      {"\xC3\xA9-.com", "xn----9fa.com"},             // hyphen rules off
      {"ab--\xC3\xA9.com", "xn--ab---epa.com"},        // "--" in the third and fourth places
      {"XN--AB---EPA.com", "xn--ab---epa.com"},
      {"xn--xn---epa.com", std::nullopt},              // decodes to a label starting "xn--"
      {"xn--a.com", std::nullopt},                     // not Punycode
      {"\xCF\x82.com", "xn--3xa.com"},                 // final sigma kept: nontransitional
      {long_label + ".com", long_label + ".com"},      // no DNS length limits
      {"\xC3\xA9" + long_label + ".com", "xn--" + long_label + "-9cg.com"},
      {"a\xE2\x80\x8D.com", std::nullopt},            // ZERO WIDTH JOINER out of context
      {"\xD9\xA1\xD9\xA2.com", std::nullopt},        // RTL label starting with a digit
      {"\xD8\xA7" "1.com", "xn--1-ymc.com"},
      {"a\xE3\x80\x82" "b", "a.b"},                   // ideographic full stop is a dot
  };
  for (const auto& [domain, expected] : cases) {
    SCOPED_TRACE(printable(domain));
    const auto url = parse_url("http://" + domain + "/");
    // A domain that fails mapping must fail the whole URL, not produce a URL with an empty host.
    ASSERT_EQ(url.has_value(), expected.has_value());
    if (url) {
      EXPECT_EQ(url->host, expected);
    }
  }
}

TEST(ParseUrl, FailsOnRelativeBrokenAndNonUtf8Input) {
  // Each input must fail. The cases cover: no scheme, an empty or spaced host, a port above 65535
  // or containing a letter, an unclosed IPv6 host or one followed by text, and an IPv4 address
  // with a part over 255 or with five parts.
  const std::string_view cases[] = {
      "", "   ", "/relative", "relative", "//example.com/", "example.com", "1http://x/",
      "http://", "http:///", "https://a b.com", "http://exa\x01mple.com/", "http://a@",
      "http://x:65536/", "http://x:8o/", "http://[::1", "http://[::1]x/", "http://%FF/",
      "http://256.0.0.1/", "http://1.2.3.4.5/",
      // Not UTF-8: a lone continuation byte, a cut sequence, an overlong
      // "/", an encoded surrogate, and a byte that never occurs.
      "http://x/\x80", "http://x/\xE2\x82", "http://x/\xC0\xAF", "http://x/\xED\xA0\x80",
      "http://ex\xFF" "ample.com/", "mailto:\xC3",
  };
  for (const auto input : cases) {
    SCOPED_TRACE(printable(input));
    const auto url = parse_url(input);
    // As above, href() is called only when parse_url has wrongly succeeded.
    EXPECT_FALSE(url) << "parsed as " << printable(url->href());
  }
}

TEST(ParseUrl, KnowsSpecialSchemesAndTheirPorts) {
  const std::pair<std::string_view, std::optional<uint16_t>> ports[] = {
      {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21},
      {"file", std::nullopt}, {"mailto", std::nullopt}, {"HTTP", std::nullopt},
  };
  // The upper-case "HTTP" case shows the lookup is exact: only lower-case scheme names match.
  for (const auto& [scheme, port] : ports) {
    SCOPED_TRACE(scheme);
    EXPECT_EQ(default_port_for(scheme), port);
    // Special means having a default port or being "file", so file is special without a port, and
    // mailto is neither special nor has a port.
    EXPECT_EQ(is_special_scheme(scheme), port.has_value() || scheme == "file");
  }
}

// Random mixes of the characters the parser branches on: no input crashes,
// and every success serialises to text that parses back to itself.
TEST(ParseUrl, SurvivesJunkAndStaysIdempotent) {
  // The empty scheme leaves many inputs relative, so they fail, and the failure paths get
  // exercised too.
  const std::string_view schemes[] = {"http:", "https:", "file:", "ws:", "sc:", "blob:", ""};
  const std::string_view pieces[] = {
      "/", "//", "\\", ":", "@", "?", "#", "[", "]", "::", ".", "..", "%2e", "%", "%41", "%zz",
      "0x", "1", "255", "a", "Z", "C|", " ", "\t", "\x01", "\x7F", "\xC3\xA9", "\xE2\x80\xAE",
      "\xF0\x9F\x92\xA9", "\xFF", "xn--", "-", "'", "localhost",
  };
  // A fixed seed makes every run try the same 20000 inputs, so any failure reproduces.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<size_t> pick_scheme(0, std::size(schemes) - 1);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  // Zero to twelve pieces follow the scheme, so both empty and long tails occur.
  std::uniform_int_distribution<int> length(0, 12);
  int parsed = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string input(schemes[pick_scheme(random)]);
    for (int n = length(random); n > 0; --n) input += pieces[pick(random)];
    const auto url = parse_url(input);
    if (!url) continue;
    ++parsed;
    SCOPED_TRACE(printable(input));
    // The href of every success must parse again to the same href.
    const auto again = parse_url(url->href());
    ASSERT_TRUE(again) << printable(url->href());
    ASSERT_EQ(again->href(), url->href());
  }
  EXPECT_GT(parsed, 2000);  // the property above was exercised
}

}  // namespace
}  // namespace velumora::url
