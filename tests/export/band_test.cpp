// The op "band" through the real server: geometry, sizes and sources of
// the pixels, and the pieces it stores, which must be exactly what the
// encoders make of the converted band.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "export/band.h"
#include "export/export_client.h"
#include "export/export_fixture.h"
#include "export/jpeg.h"
#include "export/strips.h"
#include "export/jpeg_file.h"
#include "export/tiff_file.h"

namespace velumora::test {
namespace {

using exporting::check_band_rows;
using exporting::JpegFormat;
using exporting::TiffFormat;

// An identity table for U8 input: 72 bytes of matrix, 256 doubles, 65,537 samples.
std::string identity_u8_body(unsigned bits) {
  // The body is sized by color_body_length for U8 input at the given depth and starts all zero, so
  // only the leading nine doubles (72 bytes) are written here; the decode and encode tables stay
  // zero, and open_colored sends this body with same=1.
  std::string body(exporting::color_body_length(exporting::ColorInput::kU8, bits), '\0');
  const double matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::memcpy(body.data(), matrix, sizeof matrix);
  return body;
}

class Band : public ::testing::Test {
 protected:
  // Opens a job for the given format JSON and posts this table at `bits`, expecting kOk; the job
  // id it returns is what band() and the client calls take. The round trip passes the format's own
  // depth here, so `bits` matches the job.
  std::string open_colored(const std::string& format, unsigned bits = 8) {
    const std::string job = client.open(format);
    EXPECT_EQ(client.post("color", "job=" + job + "&input=u8&bits=" + std::to_string(bits) + "&same=1",
                          identity_u8_body(bits))
                  .body,
              kOk);
    return job;
  }
  // Posts the pixels to the band route with job, seq, y and rows in the query; `extra` is appended
  // to the query as it stands, so it must begin with '&'.
  HttpResult band(const std::string& job, uint64_t seq, uint64_t y, uint64_t rows, std::string pixels,
                  std::vector<std::string> headers = {}, const std::string& extra = "") {
    return client.post("band",
                       "job=" + job + "&seq=" + std::to_string(seq) + "&y=" + std::to_string(y) +
                           "&rows=" + std::to_string(rows) + extra,
                       std::move(pixels), std::move(headers));
  }

  // Members are built in declaration order, so the Harness exists before the client is made from
  // it.
  Harness h;
  ExportClient client{h};
};

// check_band_rows on its own: a band's start and row count must be whole units of 16 rows, except
// that a band ending exactly at the image's last row may be shorter or uneven; an empty band, a
// start of UINT64_MAX and the FileFormat alternative are all refused.
TEST(BandRows, AreWholeUnitsInsideTheImage) {
  const TiffFormat tiff{8, false, 10, 100, 16};
  const JpegFormat jpeg{10, 20, 0.9};
  struct Case {
    exporting::ExportFormat format;
    uint64_t y, rows;
    bool ok;
  };
  // The TIFF cases fit a height of 100: {96, 4} and {0, 100} end at 100 and pass, {96, 16} runs
  // past it; the JPEG cases fit a height of 20 the same way.
  const Case cases[] = {
      {tiff, 0, 16, true},   {tiff, 96, 4, true},   {tiff, 0, 100, true}, {tiff, 16, 8, false},
      {tiff, 8, 16, false},  {tiff, 96, 16, false}, {tiff, 0, 0, false},  {tiff, UINT64_MAX, 1, false},
      {jpeg, 0, 16, true},   {jpeg, 16, 4, true},   {jpeg, 0, 20, true},  {jpeg, 0, 12, false},
      {jpeg, 4, 8, false},   {exporting::FileFormat{}, 0, 1, false},
  };
  for (const auto& c : cases) {
    // ExportFormat is a variant, so index() tells the trace which alternative the case uses.
    SCOPED_TRACE(std::to_string(c.format.index()) + " y " + std::to_string(c.y) + " rows " + std::to_string(c.rows));
    EXPECT_EQ(check_band_rows(c.format, c.y, c.rows).ok(), c.ok);
  }
}

// A TIFF band replies with its strip lengths and is stored as its strips joined, and the finished
// file puts pieces in seq order, not the order they arrived in.
TEST_F(Band, TiffBandsAreStoredAsTheirStripsJoined) {
  const uint64_t width = 7, height = 10, rps = 4;
  const std::string job = open_colored(R"({"kind":"tiff","bits":8,"compression":"lzw","rowsPerStrip":4,"width":7,"height":10})");
  const auto rgb = photo_like_rgb(width, height, 1);
  const std::string rgba = rgba_of(rgb, 2);
  ASSERT_EQ(client.append(job, 0, "HEADER").body, kOk);
  // Two bands, sent in the wrong order: 8 rows, then the last 2.
  const auto second = band(job, 2, 8, 2, rgba.substr(8 * width * 4));
  // Sent after seq 2, yet its strips come right after HEADER (seq 0) in the file read at the end.
  const auto first = band(job, 1, 0, 8, rgba.substr(0, 8 * width * 4));
  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_EQ(second.status, 200) << second.body;

  // Expected strips are built from the band's RGB rows, 3 bytes per pixel with none of the alpha
  // that was sent, at the job's 4 rows per strip: 8 rows give two strips, the last 2 rows one.
  const auto expected = [&](uint64_t y, uint64_t rows) {
    std::span<const uint8_t> part(rgb.data() + y * width * 3, rows * width * 3);
    return exporting::build_strips(test_pool(2), band8(part), width, rows, rps, true);
  };
  const auto strips_a = expected(0, 8);
  const auto strips_b = expected(8, 2);
  const auto reply_a = parse_json(first.body);
  ASSERT_TRUE(reply_a.has_value());
  EXPECT_EQ(*reply_a, exporting::strip_lengths_reply(strips_a).reply);
  EXPECT_EQ((*reply_a)["strips"].size(), 2u);
  EXPECT_EQ(*parse_json(second.body), exporting::strip_lengths_reply(strips_b).reply);

  ASSERT_EQ(client.finish(job).status, 200);
  EXPECT_EQ(client.read(job).body,
            "HEADER" + exporting::strip_lengths_reply(strips_a).joined + exporting::strip_lengths_reply(strips_b).joined);
}

// A JPEG band replies only with its encoded length; sent at y 16 with 4 rows, the end of a 20-row
// image, it is the job's only piece, so the finished file is exactly its bytes.
TEST_F(Band, JpegBandsAnswerTheirLength) {
  const uint64_t width = 16, height = 20;
  const std::string job = open_colored(R"({"kind":"jpeg","quality":0.9,"width":16,"height":20})");
  const auto rgb = photo_like_rgb(width, height, 3);
  // Pixels start at row 16, that is 16 × 16 × 3 bytes into the RGB, before being widened to RGBA.
  const auto result = band(job, 0, 16, 4, rgba_of(std::span(rgb).subspan(16 * width * 3), 4));
  ASSERT_EQ(result.status, 200) << result.body;
  const auto expected = exporting::encode_jpeg_band(test_pool(1), band8(std::span(rgb).subspan(16 * width * 3)),
                                                    width, 4, 0.9, 2, 3);
  EXPECT_EQ(result.body, R"({"bytes":)" + std::to_string(expected.size()) + "}");
  ASSERT_EQ(client.finish(job).status, 200);
  EXPECT_EQ(client.read(job).body, std::string(expected.begin(), expected.end()));
}

// Each case breaks one rule while passing every check that comes before it, so the replies show
// the order in which the route checks.
TEST_F(Band, RefusesInTheOrderOfItsChecks) {
  const std::string tiff_format = R"({"kind":"tiff","bits":8,"compression":"none","rowsPerStrip":4,"width":2,"height":8})";
  const std::string uncolored = client.open(tiff_format);
  const std::string job = open_colored(tiff_format);
  const std::string file_job = client.open();
  const std::string rows4(2 * 4 * 4, 'p');  // 2 pixels × 4 rows × 4 bytes
  ASSERT_EQ(client.append(job, 5, "piece").body, kOk);
  struct Case {
    std::string name;
    std::string query;
    std::optional<std::string> body;
    std::vector<std::string> headers;
    long status;
    std::string reply;
  };
  // A query valid in every respect for the coloured job: seq 1, rows 0 to 3.
  const std::string base = "job=" + job + "&seq=1&y=0&rows=4";
  // The header cases make the body disagree with the 32 bytes that 4 rows of width 2 need: a
  // declared 31, or a chunked body of 33 bytes (413) or 31 (400). seq 5 is refused because the
  // piece appended before the cases holds it.
  const std::vector<Case> cases = {
      {"no job", "seq=1&y=0&rows=4", rows4, {}, 400, R"({"error":"bad_request"})"},
      {"no rows", "job=" + job + "&seq=1&y=0", rows4, {}, 400, R"({"error":"bad_request"})"},
      {"unknown job", "job=" + std::string(24, 'f') + "&seq=1&y=0&rows=4", rows4, {}, 404, R"({"error":"gone"})"},
      {"no colour table", "job=" + uncolored + "&seq=1&y=0&rows=4", rows4, {}, 409, R"({"error":"state"})"},
      {"a file job", "job=" + file_job + "&seq=1&y=0&rows=4", rows4, {}, 409, R"({"error":"state"})"},
      {"rows not a unit", "job=" + job + "&seq=1&y=0&rows=3", rows4, {}, 400, R"({"error":"bad_request"})"},
      {"declared one byte short", base, rows4, {"Content-Length: 31"}, 400, R"({"error":"bad_request"})"},
      {"body one byte long", base, rows4 + "x", {"Transfer-Encoding: chunked"}, 413, R"({"error":"too_large"})"},
      {"body one byte short", base, rows4.substr(1), {"Transfer-Encoding: chunked"}, 400, R"({"error":"bad_request"})"},
      {"a slot", base + "&slot=0&len=32", std::nullopt, {}, 400, R"({"error":"bad_request"})"},
      {"a slot without len", base + "&slot=0", std::nullopt, {}, 400, R"({"error":"bad_request"})"},
      {"a bad slot", base + "&slot=x&len=32", std::nullopt, {}, 400, R"({"error":"bad_request"})"},
      {"the seq of an appended piece", "job=" + job + "&seq=5&y=0&rows=4", rows4, {}, 409, R"({"error":"dup_seq"})"},
      {"accepted", base, rows4, {}, 200, R"({"strips":[24]})"},  // 2 × 4 pixels, 3 samples each
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = client.post("band", c.query, c.body, c.headers);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body, c.reply);
  }
  // Rows 4 to 7 complete the pixels; with the appends below, seqs 0 through 5 are all filled, 5 by
  // the earlier piece, when finish is called.
  ASSERT_EQ(client.post("band", "job=" + job + "&seq=2&y=4&rows=4", rows4).status, 200);
  ASSERT_EQ(client.append(job, 0, "").body, kOk);
  for (uint64_t seq = 3; seq < 5; ++seq) ASSERT_EQ(client.append(job, seq, "").body, kOk);
  ASSERT_EQ(client.finish(job).status, 200);
  // Once the job is finished, a band that passes every other check is refused as state.
  EXPECT_EQ(band(job, 6, 0, 4, rows4).body, R"({"error":"state"})");  // finished
}

TEST_F(Band, RefusesBandsOverTwoHundredFiftySixMebibytesBeforeReading) {
  // 65,535 × 1,025 × 4 bytes is over the limit; 1,024 rows are not (their
  // wrong declared length is what refuses them).
  const std::string job = open_colored(
      R"({"kind":"tiff","bits":8,"compression":"none","rowsPerStrip":1,"width":65535,"height":2000})");
  // rowsPerStrip 1 and a height of 2000 let both row counts pass the unit and image checks, so
  // size is their only difference; the empty body shows the refusal comes before any pixel is
  // read.
  EXPECT_EQ(band(job, 0, 0, 1025, "", {"Content-Length: 0"}).body, R"({"error":"too_large"})");
  EXPECT_EQ(band(job, 0, 0, 1024, "", {"Content-Length: 0"}).body, R"({"error":"bad_request"})");
}

}  // namespace
}  // namespace velumora::test

namespace velumora::test {
namespace {

// Whole files as the web application makes them, entirely through the
// routes: header pieces, bands, trailer, header patch, finish, read; then
// read back by libtiff and libjpeg.
TEST_F(Band, ATiffMadeThroughTheRoutesReadsBackExactly) {
  // band_rows is how many rows each band request carries; the last band takes whatever rows are
  // left.
  struct Case {
    unsigned bits;
    bool lzw;
    uint32_t width, height, rows_per_strip, band_rows;
  };
  // The last case's bands of 1 MiB of pixels each: the second is read and
  // converted into the first's buffers (the band rewritten by the
  // predictor), which must leave no trace in it.
  const Case cases[] = {{8, true, 37, 23, 5, 10},
                        {16, true, 9, 7, 3, 6},
                        {8, false, 1, 5, 8, 5},
                        {16, false, 13, 4, 2, 4},
                        {8, true, 512, 1040, 16, 512}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + (c.lzw ? " lzw" : " raw") + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    const std::string job = open_colored(R"({"kind":"tiff","bits":)" + std::to_string(c.bits) +
                                             R"(,"compression":")" + (c.lzw ? "lzw" : "none") +
                                             R"(","rowsPerStrip":)" + std::to_string(c.rows_per_strip) +
                                             R"(,"width":)" + std::to_string(c.width) + R"(,"height":)" +
                                             std::to_string(c.height) + "}",
                                         c.bits);
    const auto rgb = photo_like_rgb(c.width, c.height, c.width);
    const std::string rgba = rgba_of(rgb, 9);
    // Eight zero bytes hold seq 0 for the TIFF header, patched once the directory's offset is
    // known.
    ASSERT_EQ(client.append(job, 0, std::string(8, '\0')).body, kOk);
    std::vector<uint64_t> strip_lengths;
    uint64_t seq = 1;
    // seq rises once per band from 1, so after the loop it is the next free seq, used for the
    // directory: 23 rows in bands of 10 go out as 10, 10 and 3 rows at seqs 1 to 3, and the
    // directory takes seq 4.
    for (uint32_t y = 0; y < c.height; y += c.band_rows, ++seq) {
      const uint32_t rows = std::min(c.band_rows, c.height - y);
      const auto reply = band(job, seq, y, rows, rgba.substr(size_t{y} * c.width * 4, size_t{rows} * c.width * 4));
      ASSERT_EQ(reply.status, 200) << reply.body;
      const Json lengths = parse_json(reply.body).value_or(Json::object())["strips"];
      for (const auto& length : lengths) strip_lengths.push_back(length.get<uint64_t>());
    }
    // Strips follow the 8-byte header, so end becomes the offset just past the last strip.
    uint64_t end = 8;
    for (uint64_t length : strip_lengths) end += length;
    const TiffLayout layout{c.width, c.height, c.bits, 3, c.rows_per_strip, c.lzw, true};
    // A TIFF directory must start on an even offset: an end of 101 puts it at 102 after one zero
    // byte of padding, an end of 100 at 100 with none.
    const uint32_t ifd = static_cast<uint32_t>(end + (end & 1));
    ASSERT_EQ(client.append(job, seq, std::string(ifd - end, '\0') + tiff_directory(layout, strip_lengths, ifd)).body,
              kOk);
    // The patch replaces the seq 0 placeholder with a header pointing at ifd.
    ASSERT_EQ(client.patch(job, 0, tiff_header(ifd)).body, kOk);
    ASSERT_EQ(client.finish(job).status, 200);

    const std::string file = client.read(job).body;
    const TiffReadBack back = read_tiff(file);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.warnings, 0);
    EXPECT_EQ(back.width, c.width);
    EXPECT_EQ(back.height, c.height);
    std::vector<uint16_t> expected;  // identity: 8-bit bytes, or each byte times 257
    for (uint8_t v : rgb) expected.push_back(c.bits == 16 ? static_cast<uint16_t>(v * 257) : v);
    EXPECT_EQ(back.samples, expected);
  }
  // After the last case, with 512 × 512 bands, the registry holds at least one RGBA pixel buffer
  // of such a band (512 × 512 × 4 bytes, 1 MiB) and one 8-bit band of 3 samples per pixel (512 ×
  // 512 × 3).
  auto& spares = h.state().api.exports.band_spares;
  EXPECT_GE(spares.bytes(), (uint64_t{512} * 512 * 4) + (512 * 512 * 3));
  // Idle for longer than kSpareIdleSeconds, with no export request: the
  // program gives them back on its own.
  h.clock().advance(std::chrono::seconds(exporting::kSpareIdleSeconds + 1));
  // After the harness clock moves one second past the idle time, nothing else is called: the
  // registry must release its spares on its own thread, so the test polls every 10 ms for up to 60
  // s.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (spares.bytes() != 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(spares.bytes(), 0u);
}

TEST_F(Band, AJpegMadeThroughTheRoutesDecodesCleanly) {
  const uint32_t width = 45, height = 29;
  const std::string job = open_colored(R"({"kind":"jpeg","quality":0.9,"width":45,"height":29})");
  const auto rgb = photo_like_rgb(width, height, 11);
  const std::string rgba = rgba_of(rgb, 12);
  ASSERT_EQ(client.append(job, 0, jpeg_header(width, height, 0.9)).body, kOk);
  uint64_t seq = 1;
  // 29 rows go out as bands of 16 and 13 at seqs 1 and 2; only the final band may fall short of
  // 16, as check_band_rows lets only a band that ends the image end off a unit boundary.
  for (uint32_t y = 0; y < height; y += 16, ++seq) {
    const uint32_t rows = std::min<uint32_t>(16, height - y);
    ASSERT_EQ(band(job, seq, y, rows, rgba.substr(size_t{y} * width * 4, size_t{rows} * width * 4)).status, 200);
  }
  // FF D9 is the JPEG end-of-image marker, appended at seq 3 after the bands.
  ASSERT_EQ(client.append(job, seq, "\xFF\xD9").body, kOk);
  ASSERT_EQ(client.finish(job).status, 200);
  const std::string file = client.read(job).body;
  const JpegDecoded decoded = decode_jpeg(std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.warnings, 0) << decoded.first_warning;
  EXPECT_EQ(decoded.width, width);
  EXPECT_EQ(decoded.height, height);
  // JPEG is lossy at quality 0.9, so the decode is held to a PSNR above 36 dB against the source
  // RGB rather than to exact samples.
  EXPECT_GT(psnr(rgb, decoded.rgb), 36.0);
}

}  // namespace
}  // namespace velumora::test
