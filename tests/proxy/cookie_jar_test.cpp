/*
 * Tests for the proxy's cookie jar. update_cookie_jar applies Set-Cookie values to a CookieMap and
 * reports whether anything changed, and cookie_jar_json and parse_cookie_jar_json give the jar a
 * JSON form that must round-trip. CookieJar loads from a secret store once per run and saves only
 * when that load gave a definite answer. MemorySecretStore counts loads and saves and can be made
 * to fail. ProxyFixture runs the whole proxy against a scripted upstream to check that stored
 * cookies go out on later calls.
 */
#include "proxy/cookie_jar.h"

#include <gtest/gtest.h>

#include <thread>

#include "proxy/proxy_fixture.h"
#include "support/fakes.h"

namespace velumora::proxy {
namespace {

using Status = platform::SecretLoad::Status;

TEST(CookieJar, AppliesSetCookieValues) {
  struct Case {
    const char* name;
    CookieMap before;
    std::vector<std::string_view> set_cookies;
    CookieMap after;
    bool changed;
  };
  // Max-Age counts only when it has '=' and parses as a 64-bit integer. Any counting value at or
  // below zero removes the cookie, whatever other Max-Age values appear; with an empty map that
  // removal is no change, so the result is false. Expires is never read. A control byte other than
  // tab, or text that is not UTF-8, discards that whole header value, removals included.
  const std::vector<Case> cases = {
      {"adds with attributes", {}, {"sid=abc; Path=/; HttpOnly"}, {{"sid", "abc"}}, true},
      {"same value again: no change", {{"sid", "abc"}}, {"sid=abc; Path=/"}, {{"sid", "abc"}}, false},
      {"replaces", {{"sid", "abc"}}, {"sid=def"}, {{"sid", "def"}}, true},
      {"trims name and value", {}, {"  sid  =  a b  ; Secure"}, {{"sid", "a b"}}, true},
      {"value keeps later '='", {}, {"t=a=b"}, {{"t", "a=b"}}, true},
      {"empty value removes", {{"sid", "abc"}}, {"sid=; Path=/"}, {}, true},
      {"Max-Age 0 removes", {{"sid", "abc"}}, {"sid=abc; Max-Age=0"}, {}, true},
      {"Max-Age negative, any case, removes", {{"sid", "abc"}}, {"sid=new; mAX-aGE = -5"}, {}, true},
      {"Max-Age -0 removes", {{"sid", "abc"}}, {"sid=new; Max-Age=-0"}, {}, true},
      {"Max-Age positive keeps", {}, {"sid=abc; Max-Age=+3600"}, {{"sid", "abc"}}, true},
      {"Max-Age not a number is ignored", {}, {"sid=abc; Max-Age=soon"}, {{"sid", "abc"}}, true},
      {"Max-Age beyond 64 bits is ignored", {}, {"sid=abc; Max-Age=-99999999999999999999"}, {{"sid", "abc"}}, true},
      {"Max-Age lowest 64-bit number removes", {{"sid", "x"}}, {"sid=abc; Max-Age=-9223372036854775808"}, {}, true},
      {"Max-Age without '=' is ignored", {}, {"sid=abc; Max-Age"}, {{"sid", "abc"}}, true},
      {"one counting Max-Age below 1 decides", {}, {"sid=abc; Max-Age=x; Max-Age=5; Max-Age=0"}, {}, false},
      {"Expires in the past is never read", {}, {"sid=abc; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}, {{"sid", "abc"}},
       true},
      {"no '=' is ignored", {{"a", "1"}}, {"justtext; Path=/"}, {{"a", "1"}}, false},
      {"empty name is ignored", {}, {" =v"}, {}, false},
      {"removing a missing cookie is no change", {{"a", "1"}}, {"b=; Path=/"}, {{"a", "1"}}, false},
      {"the later of two values decides", {}, {"a=1", "a=2"}, {{"a", "2"}}, true},
      {"set then removed in one answer", {}, {"a=1", "a=; Max-Age=0"}, {}, true},
      {"a control character ignores it whole", {{"a", "1"}}, {"a=2\x01x", "b=1; Path=/\r", "c=\x7f"}, {{"a", "1"}},
       false},
      {"a control character ignores even a removal", {{"a", "1"}}, {"a=; Max-Age=0\x1e"}, {{"a", "1"}}, false},
      {"a tab is no control character", {}, {"a=1;\tPath=/"}, {{"a", "1"}}, true},
      {"a value not in UTF-8 is ignored", {{"a", "1"}}, {"a=abc\xff", "b\xc3=1"}, {{"a", "1"}}, false},
      {"a value in UTF-8 is kept", {}, {"t=Ch\xe1\xbb\x8dn"}, {{"t", "Ch\xe1\xbb\x8dn"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CookieMap cookies = c.before;
    // The return value is checked separately from the map: repeating a value, or removing a
    // missing cookie, must report false.
    EXPECT_EQ(update_cookie_jar(cookies, c.set_cookies), c.changed);
    EXPECT_EQ(cookies, c.after);
  }
}

// The jar is kept as JSON: what it took must read back the same, or the
// next run would send another value.
TEST(CookieJar, WhatItKeepsReadsBackFromItsJsonForm) {
  // The first two values break the rules above and are dropped whole. The other three are kept,
  // including a quote and non-ASCII bytes, and must read back unchanged.
  const std::vector<std::string_view> set_cookies = {"sid=abc\xff\xff\x1e; H", "a=\xc3(", "b=\"q\"",
                                                     "c=\xf0\x9f\x93\xb7", "d\xe1\xbb\x8d=1"};
  CookieMap cookies;
  EXPECT_TRUE(update_cookie_jar(cookies, set_cookies));
  EXPECT_EQ(cookies, (CookieMap{{"b", "\"q\""}, {"c", "\xf0\x9f\x93\xb7"}, {"d\xe1\xbb\x8d", "1"}}));
  EXPECT_EQ(parse_cookie_jar_json(cookie_jar_json(cookies)), cookies);
}

TEST(CookieJar, ReadsOnlyAnObjectOfStrings) {
  struct Case {
    std::string text;
    std::optional<CookieMap> expected;
  };
  // Only a single object whose values are all strings is accepted. Surrounding whitespace is
  // allowed, a duplicate key keeps its last value, and trailing text, truncation or any other
  // value type gives nullopt.
  const std::vector<Case> cases = {
      {"{}", CookieMap{}},
      {" {\"b\":\"2\",\"a\":\"1\"}\n", CookieMap{{"a", "1"}, {"b", "2"}}},
      {"{\"a\":\"1\",\"a\":\"2\"}", CookieMap{{"a", "2"}}},
      {"", std::nullopt},
      {"[]", std::nullopt},
      {"[\"a\"]", std::nullopt},
      {"{\"a\":1}", std::nullopt},
      {"{\"a\":\"1\",\"b\":null}", std::nullopt},
      {"{\"a\":\"1\"} x", std::nullopt},
      {"{\"a\":\"1\"", std::nullopt},
      {"\"text\"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_cookie_jar_json(c.text), c.expected);
  }
  EXPECT_EQ(cookie_jar_json({}), "{}");
  // Keys come out in map order, quotes are escaped and '/' is not.
  EXPECT_EQ(cookie_jar_json({{"b", "\"q\""}, {"a", "x/y"}}), "{\"a\":\"x/y\",\"b\":\"\\\"q\\\"\"}");
}

// What the first load found decides whether the jar is ever saved in this run.
TEST(CookieJar, LoadsOnceAndSavesOnlyAfterADefiniteAnswer) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::optional<Status> failure;
    std::string header_before;
    bool saves;
  };
  // A missing or unreadable item still counts as a definite answer, so the jar starts from it (or
  // empty) and saves. A failed or timed-out load leaves the stored item untouched for the whole
  // run.
  const std::vector<Case> cases = {
      {"no item", std::nullopt, std::nullopt, "", true},
      {"an item", "{\"k\":\"v\"}", std::nullopt, "k=v", true},
      {"a corrupt item is replaced", "[1,2]", std::nullopt, "", true},
      {"the store failed", "{\"k\":\"v\"}", Status::kFailed, "", false},
      {"the store timed out", "{\"k\":\"v\"}", Status::kTimedOut, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::MemorySecretStore store;
    if (c.stored) store.put(cookie_jar_item(), *c.stored);
    if (c.failure) store.fail_loads(*c.failure);
    test::TempDir home;
    // This directory does not exist yet; only a save creates it.
    const auto data_dir = home / "not" / "yet";
    CookieJar jar;
    EXPECT_EQ(cookie_header(jar, store), c.header_before);
    // The first call adds n, the second repeats it without change, the third adds m: two saves
    // when saving is allowed.
    apply_set_cookies(jar, store, data_dir, {"n=1"});
    apply_set_cookies(jar, store, data_dir, {"n=1"});  // no change: no save
    apply_set_cookies(jar, store, data_dir, {"m=2"});
    // One load serves cookie_header and all three updates.
    EXPECT_EQ(store.loads(), 1);
    EXPECT_EQ(store.saves(), c.saves ? 2 : 0);
    EXPECT_EQ(std::filesystem::is_directory(data_dir), c.saves);
    const std::string in_memory = c.header_before.empty() ? "m=2; n=1" : "k=v; m=2; n=1";
    EXPECT_EQ(cookie_header(jar, store), in_memory);  // the session goes on in memory either way
    if (c.saves) {
      EXPECT_EQ(store.item(cookie_jar_item()),
                c.header_before.empty() ? "{\"m\":\"2\",\"n\":\"1\"}" : "{\"k\":\"v\",\"m\":\"2\",\"n\":\"1\"}");
    } else {
      EXPECT_EQ(store.item(cookie_jar_item()), c.stored);
    }
  }
}

// A failed save still leaves the new cookie beside the loaded one in memory, while the stored item
// keeps its old text.
TEST(CookieJar, AFailedSaveKeepsTheJarInMemory) {
  test::MemorySecretStore store;
  store.put(cookie_jar_item(), "{\"old\":\"1\"}");
  store.fail_saves(true);
  test::TempDir home;
  CookieJar jar;
  apply_set_cookies(jar, store, home.path(), {"new=2"});
  EXPECT_EQ(cookie_header(jar, store), "new=2; old=1");
  EXPECT_EQ(store.item(cookie_jar_item()), "{\"old\":\"1\"}");
}

// The first proxied calls of a run load the jar once, however many arrive
// together; cookies set by an answer go with the next call.
TEST(CookieJar, ThroughTheProxy) {
  // Login sets two cookies, logout removes sid, and every other path sets none.
  test::ProxyFixture fixture([](test::UpstreamExchange& exchange) {
    if (exchange.request.target == "/api/login") {
      exchange.reply(200, {{"Set-Cookie", "sid=s1; Path=/; HttpOnly"}, {"Set-Cookie", "csrf=c1; Max-Age=60"}}, "in");
    } else if (exchange.request.target == "/api/logout") {
      exchange.reply(200, {{"Set-Cookie", "sid=; Max-Age=0"}}, "out");
    } else {
      exchange.reply(200, {}, "ok");
    }
  });
  test::Harness& harness = fixture.harness();
  std::vector<std::thread> first_calls;
  // Eight first calls arrive together, yet the store is loaded only once.
  for (int i = 0; i < 8; ++i) first_calls.emplace_back([&] { EXPECT_EQ(harness.get("/api/ping").status, 200); });
  for (auto& t : first_calls) t.join();
  EXPECT_EQ(harness.secrets().loads(), 1);

  EXPECT_EQ(harness.get("/api/login").body, "in");
  // The second login repeats the same cookies, so no second save happens.
  EXPECT_EQ(harness.get("/api/login").body, "in");  // the same cookies again: no second save
  EXPECT_EQ(harness.secrets().saves(), 1);
  EXPECT_EQ(harness.secrets().item(cookie_jar_item()), "{\"csrf\":\"c1\",\"sid\":\"s1\"}");
  EXPECT_EQ(harness.get("/api/me").status, 200);
  // The Cookie header lists the cookies in name order, joined by "; ".
  EXPECT_EQ(fixture.upstream().requests().back().header("Cookie"), "csrf=c1; sid=s1");

  EXPECT_EQ(harness.get("/api/logout").body, "out");
  // Logout's removal is a change, so the jar is saved again with only csrf left.
  EXPECT_EQ(harness.secrets().item(cookie_jar_item()), "{\"csrf\":\"c1\"}");
  EXPECT_EQ(harness.get("/api/me").status, 200);
  EXPECT_EQ(fixture.upstream().requests().back().header("Cookie"), "csrf=c1");
  EXPECT_EQ(harness.secrets().loads(), 1);
}

}  // namespace
}  // namespace velumora::proxy
