// The export ops' input rules, through the real server with the session
// cookie.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstring>

#include "export/color_table.h"
#include "export/registry.h"
#include "desktop_api/export_routes.h"
#include "support/harness.h"
#include "export/export_client.h"

namespace velumora::test {
namespace {

// Builds a fresh harness per run mode and sends bare requests. A known op with the wrong method
// answers 405, and any op not matched exactly answers 404, even a percent-encoded or
// trailing-slash form. So band and save only reach their job lookup with POST, and an unknown job
// there answers 404 gone.
TEST(ExportDispatch, ChecksTheOpBeforeTheMethodInEveryRunMode) {
  for (const auto mode : {desktop_api::RunMode::kApp, desktop_api::RunMode::kInstall}) {
    Harness h;
    h.state().api.install.mode = mode;
    struct Case {
      std::string method;
      std::string op;
      long status;
      std::string body;
    };
    const Case cases[] = {
        {"POST", "read", 405, R"({"error":"method_not_allowed"})"},
        {"GET", "open", 405, R"({"error":"method_not_allowed"})"},
        {"HEAD", "finish", 405, ""},
        {"GET", "band", 405, R"({"error":"method_not_allowed"})"},
        {"PUT", "save", 405, R"({"error":"method_not_allowed"})"},
        {"POST", "opem", 404, R"({"error":"not_found"})"},
        {"POST", "OPEN", 404, R"({"error":"not_found"})"},
        {"POST", "open/", 404, R"({"error":"not_found"})"},
        {"POST", "%6Fpen", 404, R"({"error":"not_found"})"},
        {"POST", "", 404, R"({"error":"not_found"})"},
        {"DELETE", "nothing", 404, R"({"error":"not_found"})"},
        {"POST", "band?job=a&seq=0&y=0&rows=1", 404, R"({"error":"gone"})"},
        {"POST", "save?job=a&id=b&rel=c", 404, R"({"error":"gone"})"},
        {"POST", "slots", 200, R"({"size":0,"slots":0})"},
        {"POST", "abort?job=never-issued", 200, kOk},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.method + " " + c.op);
      const auto result = h.request(HttpRequest{c.method, "/__desktop/export/" + c.op, {}, std::nullopt});
      EXPECT_EQ(result.status, c.status);
      EXPECT_EQ(result.body, c.body);
      // Every answer carries the JSON content type, including the 404s and the HEAD whose body is
      // empty.
      EXPECT_EQ(result.header("Content-Type"), "application/json; charset=utf-8");
    }
    ExportClient client(h);
    // After the table, open still works in this mode and its id is 24 characters.
    EXPECT_EQ(client.open().size(), 24u);
  }
}

// open needs a known lowercase kind. jpeg wants quality in (0, 1] and width and height as plain
// integers from 1 to 65535, so 100.0 and 1e2 are refused. tiff wants bits 8 or 16, compression
// "lzw" or "none" and rowsPerStrip from 1 to 4294967295. Unknown members are ignored, file ignores
// everything else, and a body that is not a JSON object is refused.
TEST(ExportOpen, ReadsTheMembersOfEachKind) {
  Harness h;
  ExportClient client(h);
  struct Case {
    std::string body;
    long status;
  };
  const Case cases[] = {
      {R"({"kind":"jpeg","quality":1,"width":1,"height":1})", 200},
      {R"({"kind":"jpeg","quality":0.25,"width":65535,"height":2,"other":[]})", 200},
      {R"({"kind":"jpeg","quality":0,"width":1,"height":1})", 400},
      {R"({"kind":"jpeg","quality":-0.5,"width":1,"height":1})", 400},
      {R"({"kind":"jpeg","quality":1.0000001,"width":1,"height":1})", 400},
      {R"({"kind":"jpeg","quality":"1","width":1,"height":1})", 400},
      {R"({"kind":"jpeg","quality":1,"width":65536,"height":1})", 400},
      {R"({"kind":"jpeg","quality":1,"width":0,"height":1})", 400},
      {R"({"kind":"jpeg","quality":1,"width":100.0,"height":1})", 400},
      {R"({"kind":"jpeg","quality":1,"width":1e2,"height":1})", 400},
      {R"({"kind":"jpeg","quality":1,"width":-1,"height":1})", 400},
      {R"({"kind":"jpeg","quality":1,"width":1})", 400},
      {R"({"kind":"tiff","bits":16,"compression":"lzw","rowsPerStrip":4294967295,"width":10,"height":10})", 200},
      {R"({"kind":"tiff","bits":8,"compression":"none","rowsPerStrip":1,"width":10,"height":10})", 200},
      {R"({"kind":"tiff","bits":16,"compression":"LZW","rowsPerStrip":1,"width":10,"height":10})", 400},
      {R"({"kind":"tiff","bits":12,"compression":"none","rowsPerStrip":1,"width":10,"height":10})", 400},
      {R"({"kind":"tiff","bits":8.0,"compression":"none","rowsPerStrip":1,"width":10,"height":10})", 400},
      {R"({"kind":"tiff","bits":8,"compression":"none","rowsPerStrip":0,"width":10,"height":10})", 400},
      {R"({"kind":"tiff","bits":8,"compression":"none","rowsPerStrip":4294967296,"width":10,"height":10})", 400},
      {R"({"kind":"tiff","bits":8,"rowsPerStrip":1,"width":10,"height":10})", 400},
      {R"({"kind":"file"})", 200},
      {R"({"kind":"file","width":"ignored"})", 200},
      {R"({"kind":"png"})", 400},
      {R"({"kind":"FILE"})", 400},
      {R"({"width":1})", 400},
      {"{}", 400},
      {"[]", 400},
      {R"("file")", 400},
      {"", 400},
      {"{", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto result = client.post("open", "", c.body);
    EXPECT_EQ(result.status, c.status);
    // Only refusals have a fixed body to compare.
    if (c.status == 400) {
      EXPECT_EQ(result.body, R"({"error":"bad_request"})");
    }
  }

  // Reads the stored format back without a request: the compression string becomes the lzw flag,
  // and the numbers land unchanged in a TiffFormat.
  const std::string id = client.open(R"({"kind":"tiff","bits":16,"compression":"lzw","rowsPerStrip":7,"width":10,)"
                                     R"("height":20})");
  const auto format = exporting::job_snapshot(h.state().api.exports, id);
  ASSERT_TRUE(format.ok());
  const auto* tiff = std::get_if<exporting::TiffFormat>(&*format);
  ASSERT_NE(tiff, nullptr);
  EXPECT_EQ(tiff->bits, 16);
  EXPECT_TRUE(tiff->lzw);
  EXPECT_EQ(tiff->rows_per_strip, 7u);
  EXPECT_EQ(tiff->width, 10u);
  EXPECT_EQ(tiff->height, 20u);
}

// A request with a declared length and only `sent` body bytes, the write
// side then closed; answers the status line.
std::string raw_post(Harness& h, const std::string& target, uint64_t declared, const std::string& sent) {
  RawConnection raw(h.port());
  raw.send("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.port()) +
           "\r\nCookie: " + h.session_cookie() + "\r\nContent-Length: " + std::to_string(declared) + "\r\n\r\n" + sent);
  ::shutdown(raw.fd(), SHUT_WR);
  // Shutting down the write side tells the server no more bytes follow, so a short body ends at
  // EOF instead of leaving the server waiting. The response is then read whole and cut to its
  // first line.
  const std::string response = raw.read_response();
  return response.substr(0, response.find("\r\n"));
}

// The limits checked here sit one byte under the declared lengths below: 65536 for open and patch,
// 1048576 for color and 1073741824 for append.
TEST(ExportBodies, EachOpHasItsLimitAndTheDeclaredLengthMustHold) {
  Harness h;
  ExportClient client(h);
  const std::string job = client.open();
  const std::string jpeg = client.open(R"({"kind":"jpeg","quality":0.9,"width":4,"height":4})");
  // Declared lengths over the limit are refused before any body byte.
  struct Declared {
    std::string target;
    uint64_t length;
    std::string status_line;
  };
  const Declared declared[] = {
      {"/__desktop/export/open", 65537, "HTTP/1.1 413 Payload Too Large"},
      {"/__desktop/export/patch?job=" + job + "&offset=0", 65537, "HTTP/1.1 413 Payload Too Large"},
      {"/__desktop/export/color?job=" + jpeg + "&input=u8&bits=8&same=0", 1048577, "HTTP/1.1 413 Payload Too Large"},
      {"/__desktop/export/append?job=" + job + "&seq=0", 1073741825, "HTTP/1.1 413 Payload Too Large"},
      {"/__desktop/export/open", 100, "HTTP/1.1 400 Bad Request"},  // 99 bytes sent
  };
  for (const auto& c : declared) {
    SCOPED_TRACE(c.target + " " + std::to_string(c.length));
    // Only the 100-byte case sends any body, 99 bytes of it. So each 413 is decided from the
    // headers alone, and the 400 comes from a body that ends short of its declared length.
    EXPECT_EQ(raw_post(h, c.target, c.length, c.length == 100 ? std::string(99, ' ') : ""), c.status_line);
  }

  // Undeclared (chunked) bodies are refused once they pass the limit.
  const auto open_body = [](size_t size) {  // {"kind":"file","p":"…"} of `size` bytes
    const std::string head = R"({"kind":"file","p":")";
    // Returns exactly size bytes: the 20-byte head, the x's, and the closing two characters. For
    // 65536 that is 65514 x's.
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
  };
  const std::vector<std::string> chunked = {"Transfer-Encoding: chunked"};
  // At exactly 65536 bytes a chunked body is taken. One more byte is refused with too_large, and
  // the same 65537 bytes sent without the chunked header answer 413.
  EXPECT_EQ(client.post("open", "", open_body(65536), chunked).status, 200);
  EXPECT_EQ(client.post("open", "", open_body(65537), chunked).body, R"({"error":"too_large"})");
  EXPECT_EQ(client.post("open", "", open_body(65537)).status, 413);
  EXPECT_EQ(client.post("patch", "job=" + job + "&offset=0", std::string(65536, 'p'), chunked).status, 200);
  EXPECT_EQ(client.post("patch", "job=" + job + "&offset=0", std::string(65537, 'p'), chunked).status, 413);
  // A refused body left the job as it was: only the first patch is held.
  const auto found = exporting::lookup_job(h.state().api.exports, job);
  ASSERT_TRUE(found.ok());
  std::lock_guard lock((*found)->mutex);
  // Only the 65536-byte chunked patch counts; the raw 65537-byte declaration and the 65537-byte
  // chunked patch added nothing.
  EXPECT_EQ((*found)->patches.size(), 1u);
}

// seq is percent-decoded first, then read as an unsigned decimal. %2B7 becomes +7 and is read as
// 7, leading zeros are allowed, and 18446744073709551615 is the largest value. A sign alone, a
// minus, hex, a fraction, trailing letters or a second plus is refused.
TEST(ExportQuery, ReadsUnsignedDecimalsAfterDecoding) {
  Harness h;
  ExportClient client(h);
  struct Case {
    std::string value;  // as sent in the query
    std::optional<std::string> read_as;  // the seq it was read as, none when refused
  };
  const Case cases[] = {
      {"%2B7", "7"},
      {"007", "7"},
      {"0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"", std::nullopt},
      {"%2B", std::nullopt},
      {"-", std::nullopt},
      {"-0", std::nullopt},
      {"7a", std::nullopt},
      {"0x7", std::nullopt},
      {"7.0", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"+7", std::nullopt},  // a raw "+" decodes to a space
      {"%2B%2B7", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Each case gets a fresh job, so one case's seq cannot clash with another's.
    const std::string job = client.open();
    const auto result = client.post("append", "job=" + job + "&seq=" + c.value, "x");
    if (!c.read_as) {
      EXPECT_EQ(result.status, 400);
      EXPECT_EQ(result.body, R"({"error":"bad_request"})");
      continue;
    }
    EXPECT_EQ(result.status, 200);
    // Appending again under the normalized number proves the first append was stored under it:
    // after 007, seq 7 is a duplicate.
    EXPECT_EQ(client.post("append", "job=" + job + "&seq=" + *c.read_as, "x").body, R"({"error":"dup_seq"})");
    client.abort(job);
  }
  const std::string job = client.open();
  // A missing seq and an offset with trailing letters are refused as well.
  EXPECT_EQ(client.post("append", "job=" + job, "x").status, 400);
  EXPECT_EQ(client.post("patch", "job=" + job + "&offset=1x", "x").status, 400);
}

// Every op that takes a job refuses a missing or empty job as a bad request, and answers 404 gone
// for an unknown well-formed one. abort differs only for the unknown id, which it answers ok.
TEST(ExportQuery, AMissingOrEmptyJobIsABadRequestAndAnUnknownOneIsGone) {
  Harness h;
  ExportClient client(h);
  const std::string finished = client.finished_job("done");
  struct Case {
    std::string op;
    std::string rest;  // the other parameters, valid
  };
  const Case cases[] = {
      {"color", "&input=u8&bits=8&same=0"}, {"append", "&seq=0"}, {"patch", "&offset=0"},
      {"copy", "&seq=0&from=" + finished},  {"finish", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    // x=1 gives the leading & of rest something to follow, leaving job out of the query.
    EXPECT_EQ(client.post(c.op, "x=1" + c.rest, "").body, R"({"error":"bad_request"})");
    EXPECT_EQ(client.post(c.op, "job=" + c.rest, "").body, R"({"error":"bad_request"})");
    const auto unknown = client.post(c.op, "job=ffffffffffffffffffffffff" + c.rest, "");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, R"({"error":"gone"})");
  }
  EXPECT_EQ(client.post("abort", "", "").status, 400);
  EXPECT_EQ(client.post("abort", "job=", "").status, 400);
  EXPECT_EQ(client.abort("ffffffffffffffffffffffff").body, kOk);
  // The copy case names finished as its source, and finished is still readable after all of them.
  EXPECT_EQ(client.read(finished).body, "done");  // the copy rows never took it
}

// A body of zero bytes, as long as color_body_length gives for that input and bit depth.
std::string color_body(exporting::ColorInput input, unsigned bits) {
  return std::string(exporting::color_body_length(input, bits), '\0');
}

// Color needs input (u8 or f16, lowercase), bits, and same as 0 or 1, all present. bits must match
// the job: 8 for this JPEG, 16 for this 16-bit TIFF, and a file job takes none. The body must be
// exactly the expected length, so one extra byte, or the f16 length sent with u8, is refused.
TEST(ExportColor, ChecksItsQueryAndTheJobBeforeInstalling) {
  Harness h;
  ExportClient client(h);
  const std::string jpeg = client.open(R"({"kind":"jpeg","quality":0.9,"width":4,"height":4})");
  const std::string tiff = client.open(R"({"kind":"tiff","bits":16,"compression":"none","rowsPerStrip":1,)"
                                       R"("width":4,"height":4})");
  const std::string file = client.open();
  using exporting::ColorInput;
  struct Case {
    std::string query;
    std::string body;
    long status;
  };
  const Case cases[] = {
      {"job=" + jpeg + "&input=u8&bits=8&same=0", color_body(ColorInput::kU8, 8), 200},
      {"job=" + jpeg + "&input=f16&bits=%2B08&same=1", color_body(ColorInput::kF16, 8), 200},
      {"job=" + tiff + "&input=f16&bits=16&same=0", color_body(ColorInput::kF16, 16), 200},
      {"job=" + jpeg + "&input=u8&bits=16&same=0", color_body(ColorInput::kU8, 16), 400},
      {"job=" + tiff + "&input=u8&bits=8&same=0", color_body(ColorInput::kU8, 8), 400},
      {"job=" + file + "&input=u8&bits=8&same=0", color_body(ColorInput::kU8, 8), 400},
      {"job=" + jpeg + "&input=u8&bits=8&same=true", color_body(ColorInput::kU8, 8), 400},
      {"job=" + jpeg + "&input=u8&bits=8", color_body(ColorInput::kU8, 8), 400},
      {"job=" + jpeg + "&input=U8&bits=8&same=0", color_body(ColorInput::kU8, 8), 400},
      {"job=" + jpeg + "&bits=8&same=0", color_body(ColorInput::kU8, 8), 400},
      {"job=" + jpeg + "&input=u8&bits=256&same=0", color_body(ColorInput::kU8, 8), 400},
      {"job=" + jpeg + "&input=u8&same=0", color_body(ColorInput::kU8, 8), 400},
      {"job=" + jpeg + "&input=u8&bits=8&same=0", color_body(ColorInput::kU8, 8) + "x", 400},
      {"job=" + jpeg + "&input=u8&bits=8&same=0", color_body(ColorInput::kF16, 8), 400},
      {"job=ffffffffffffffffffffffff&input=u8&bits=8&same=0", color_body(ColorInput::kU8, 8), 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + " " + std::to_string(c.body.size()));
    EXPECT_EQ(client.post("color", c.query, c.body).status, c.status);
  }

  // The JPEG job holds the second table installed; the refusals changed nothing.
  const auto found = exporting::lookup_job(h.state().api.exports, jpeg);
  ASSERT_TRUE(found.ok());
  {
    std::lock_guard lock((*found)->mutex);
    ASSERT_TRUE((*found)->color.has_value());
    EXPECT_EQ((*found)->color->input, ColorInput::kF16);
    EXPECT_TRUE((*found)->color->table->same);
  }
  ASSERT_EQ(client.finish(jpeg).status, 200);
  // Once the job is finished, color is refused with state.
  EXPECT_EQ(client.post("color", "job=" + jpeg + "&input=u8&bits=8&same=0", color_body(ColorInput::kU8, 8)).body,
            R"({"error":"state"})");
}

// Finish needs every seq from 0 up to the highest received. A gap answers 409 missing_seq and
// leaves the job open for the missing piece.
TEST(ExportFinish, NeedsEveryPieceAndHappensOnce) {
  Harness h;
  ExportClient client(h);
  const std::string job = client.open();
  ASSERT_EQ(client.append(job, 0, "head-").status, 200);
  ASSERT_EQ(client.append(job, 2, "-tail").status, 200);
  EXPECT_EQ(client.read(job).body, R"({"error":"state"})");
  const auto gap = client.finish(job);
  EXPECT_EQ(gap.status, 409);
  EXPECT_EQ(gap.body, R"({"error":"missing_seq"})");

  ASSERT_EQ(client.append(job, 1, "body").status, 200);
  const auto finished = client.finish(job);
  EXPECT_EQ(finished.status, 200);
  // 14 bytes: head- (5), body (4) and -tail (5), joined in seq order although seq 1 arrived last.
  EXPECT_EQ(finished.body, R"({"bytes":14})");
  EXPECT_EQ(std::filesystem::file_size(client.temp_file(job)), 14u);

  // Done: read any number of times; nothing more goes in.
  EXPECT_EQ(client.read(job).body, "head-body-tail");
  EXPECT_EQ(client.read(job).body, "head-body-tail");
  const std::string other = client.finished_job("x");
  // After finish, each of these is refused with 409 state, a second finish included.
  const HttpResult refused[] = {client.finish(job), client.append(job, 3, "x"), client.patch(job, 0, "x"),
                                client.copy(job, 3, other)};
  for (const auto& result : refused) {
    EXPECT_EQ(result.status, 409);
    EXPECT_EQ(result.body, R"({"error":"state"})");
  }
  EXPECT_EQ(client.read(other).body, "x");  // a refused copy leaves its source

  EXPECT_EQ(client.abort(job).body, kOk);
  EXPECT_FALSE(std::filesystem::exists(client.temp_file(job)));
  EXPECT_EQ(client.read(job).body, R"({"error":"gone"})");
  EXPECT_EQ(client.finish(job).body, R"({"error":"gone"})");
}

}  // namespace
}  // namespace velumora::test
