/*
 * Drives serve_decoded_photo directly with a query string, a fetch callback, an optional pool and
 * optional limits, then checks the status, the JSON error bodies, the four headers and the RGBA
 * pixels. Library holds the fixture files in memory by id, and some ids skip the map to make the
 * fetch fail as unsupported or missing. Pixel checks rebuild the expected output from libjpeg
 * decodes, resize_pixels and the orientation rule, so the route has to match them exactly.
 */
#include "desktop_api/decoded_route.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "photos/decode/resize.h"
#include "photos/icc_fixture.h"
#include "photos/jpeg_fixture.h"

namespace velumora::photos {
namespace {

// Ids are "p_" followed by 24 lowercase characters; an upper-case "P_" is refused as a bad
// request.
const std::string kPlain = "p_000000000000000000000001";  // 400 x 300 RGB, untagged
const std::string kBig = "p_000000000000000000000002";    // 4000 x 3000 RGB, untagged
const std::string kTurned = "p_000000000000000000000003";  // 400 x 300, orientation 6
const std::string kGrey = "p_000000000000000000000004";
const std::string kCmyk = "p_000000000000000000000005";
const std::string kTwelveBit = "p_000000000000000000000006";
const std::string kPng = "p_000000000000000000000007";
const std::string kEmpty = "p_000000000000000000000008";
const std::string kLutProfile = "p_000000000000000000000009";
const std::string kBadChunks = "p_00000000000000000000000a";
const std::string kHuge = "p_00000000000000000000000b";     // recorded over the whole-read limit
const std::string kUnreadable = "p_00000000000000000000000c";  // its read fails
const std::string kCutAfterFrame = "p_00000000000000000000000d";  // 400 x 300, nothing after its frame header
const std::string kUnknown = "p_0000000000000000000000ff";

// Quality is fixed at 85 so that repeated builds of a fixture, like the two of kPlain's size, are
// encoded the same way.
std::string fixture_of(uint32_t w, uint32_t h, int components, std::optional<uint16_t> orientation = {}) {
  test::JpegFixture f;
  f.width = w;
  f.height = h;
  f.components = components;
  f.orientation = orientation;
  f.quality = 85;
  return test::make_jpeg(f);
}

// A grey file whose frame header says 12 bits.
std::string twelve_bit_grey() {
  std::string file = fixture_of(16, 16, 1);
  const size_t sof = file.find("\xFF\xC0");
  file[sof + 1] = '\xC1';
  file[sof + 4] = 12;
  return file;
}

std::string with_segments(std::vector<std::pair<uint8_t, std::string>> segments) {
  test::JpegFixture f;
  f.width = 40;
  f.height = 30;
  f.extra_segments = std::move(segments);
  return test::make_jpeg(f);
}

// Files are built once in the constructor; kBig is built only when big() is called, so only tests
// that use it pay for a 4000 x 3000 encode.
class Library {
 public:
  Library() {
    files_[kPlain] = fixture_of(400, 300, 3);
    files_[kTurned] = fixture_of(400, 300, 3, 6);
    files_[kGrey] = fixture_of(40, 30, 1);
    files_[kCmyk] = fixture_of(40, 30, 4);
    files_[kTwelveBit] = twelve_bit_grey();
    // A PNG signature and the start of an IHDR chunk; it contains NUL bytes, so the length is
    // given explicitly.
    files_[kPng] = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    files_[kEmpty] = "";
    // An sRGB matrix/TRC profile with an extra mft2 A2B0 table; the route answers 415 for this
    // file.
    const auto srgb = decode::rgb_to_xyz_matrix(decode::ColorSpace::kSrgb);
    auto tags = test::matrix_trc_tags(srgb, test::icc_gamma_tag(2.2));
    tags.push_back({"A2B0", "mft2" + std::string(60, '\0')});
    test::JpegFixture lut;
    lut.width = 40;
    lut.height = 30;
    lut.icc_profile = test::make_icc_profile(tags);
    files_[kLutProfile] = test::make_jpeg(lut);
    // The chunk is numbered 3 of 2, so the chunks cannot be joined; the route still answers 200,
    // serving the photo untagged.
    const std::string chunk = std::string("ICC_PROFILE\0", 12) + '\x03' + '\x02' + std::string(200, 'x');
    files_[kBadChunks] = with_segments({{0xE2, chunk}});
    const std::string& plain = files_[kPlain];
    const size_t sof = plain.find("\xFF\xC0");
    // The SOF length counts its own two bytes, so sof + 2 + length ends right after the frame
    // header; for three components the length is 17, so the cut falls at sof + 19.
    const size_t sof_length = static_cast<unsigned char>(plain[sof + 2]) * 256 + static_cast<unsigned char>(plain[sof + 3]);
    files_[kCutAfterFrame] = plain.substr(0, sof + 2 + sof_length);
  }

  const std::string& big() {
    if (!files_.contains(kBig)) files_[kBig] = fixture_of(4000, 3000, 3);
    return files_[kBig];
  }

  // The lambda captures this, so the Library must outlive it, and fetches counts every call. kHuge
  // maps to 415 and kUnreadable to 404, like an unknown id.
  FetchOriginal fetch() {
    return [this](std::string_view id) -> Result<OriginalBytes, OriginalFailure> {
      ++fetches;
      if (id == kHuge) return OriginalFailure::kUnsupported;
      if (id == kUnreadable) return OriginalFailure::kMissing;
      const auto found = files_.find(std::string(id));
      if (found == files_.end()) return OriginalFailure::kMissing;
      return OriginalBytes{.bytes = found->second};
    };
  }

  // at() throws for an id that was never stored.
  const std::string& file(const std::string& id) { return files_.at(id); }
  int fetches = 0;

 private:
  std::map<std::string, std::string> files_;
};

std::string error_of(const server::Response& r) { return r.body; }

// The body as the server would send it: pixels come as a stream.
std::string body_of(server::Response& r) {
  if (!r.stream) return r.body;
  std::string out;
  char buffer[4096];
  for (;;) {
    auto got = r.stream->read(buffer);
    if (!got || *got == 0) break;
    out.append(buffer, *got);
  }
  EXPECT_EQ(r.stream_length, out.size());
  return out;
}

TEST(ServeDecodedPhoto, AnswersTheEdgeListInOrder) {
  struct Case {
    std::string query;
    uint16_t status;
    std::string body;  // the error body; empty for pixels
  };
  const std::string bad = R"({"error":"bad_request"})";
  const std::string missing = R"({"error":"missing"})";
  const std::string unsupported = R"({"error":"unsupported"})";
  const std::string plain = "id=" + kPlain;
  // The checks run in order: id shape, record lookup (so w=0 for an unknown id gives 404), parse
  // of w, h and space (a leading '+' is accepted, raw or as %2B), then the decoder's header, then
  // range, then format. The width may reach twice the stored width: 800 passes for 400 and 801
  // fails. Orientation 6 compares against the turned size, 600 x 800. For the 16 x 16 twelve-bit
  // file, 33 exceeds 32, so the size fails before the format.
  const Case cases[] = {
      {plain + "&w=40&h=30", 200, ""},
      {plain + "&w=%2B40&h=+30", 200, ""},
      {plain + "&h=30", 400, bad},
      {plain + "&w=abc&h=30", 400, bad},
      {plain + "&w=-4&h=30", 400, bad},
      {plain + "&w=%2040&h=30", 400, bad},
      {plain + "&w=4294967296&h=30", 400, bad},
      {plain + "&w=40&h=30&space=SRGB", 400, bad},
      {plain + "&w=40&h=30&space=adobe-rgb", 400, bad},
      {plain + "&w=40&h=30&untagged=display-p3", 400, bad},
      {plain + "&w=40&h=30&space=display-p3&untagged=adobe-rgb", 200, ""},
      {"w=40&h=30", 400, bad},
      {"id=P_000000000000000000000001&w=40&h=30", 400, bad},
      {"id=" + kUnknown + "&w=40&h=30", 404, missing},
      {"id=" + kUnknown + "&w=0&h=30", 404, missing},  // the record is looked up before the range
      {"id=" + kUnreadable + "&w=40&h=30", 404, missing},
      {"id=" + kHuge + "&w=40&h=30", 415, unsupported},
      {plain + "&w=0&h=30", 400, bad},
      {plain + "&w=40&h=65536", 400, bad},
      {plain + "&w=801&h=300", 400, bad},  // more than twice the width
      {plain + "&w=800&h=600", 200, ""},
      {"id=" + kTurned + "&w=601&h=400", 400, bad},  // twice the stored height is 600
      {"id=" + kTurned + "&w=600&h=800", 200, ""},
      {"id=" + kPng + "&w=4&h=4", 415, unsupported},
      {"id=" + kEmpty + "&w=4&h=4", 415, unsupported},
      {"id=" + kCmyk + "&w=4&h=4", 415, unsupported},
      {"id=" + kTwelveBit + "&w=4&h=4", 415, unsupported},
      {"id=" + kTwelveBit + "&w=33&h=4", 400, bad},  // the size is checked before the format
      {"id=" + kCutAfterFrame + "&w=801&h=300", 415, unsupported},  // the header is read before the size is checked
      {"id=" + kCutAfterFrame + "&w=40&h=30", 415, unsupported},
      {"id=" + kLutProfile + "&w=4&h=4", 415, unsupported},
      {"id=" + kBadChunks + "&w=4&h=4", 200, ""},  // untagged instead
      {"id=" + kGrey + "&w=40&h=30", 200, ""},
  };
  Library library;
  pool::ThreadPool pool(4);
  const FetchOriginal fetch = library.fetch();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    server::Response r = desktop_api::serve_decoded_photo(c.query, fetch, &pool);
    EXPECT_EQ(r.status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(error_of(r), c.body);
      continue;
    }
    // Replies with pixels carry exactly four headers in this order, and their body is width x
    // height x 4 bytes.
    ASSERT_EQ(r.headers.size(), 4u);
    EXPECT_EQ(r.headers[0].name, "Content-Type");
    EXPECT_EQ(r.headers[0].value, "application/octet-stream");
    EXPECT_EQ(r.headers[1].name, "Cache-Control");
    EXPECT_EQ(r.headers[1].value, "no-store");
    EXPECT_EQ(r.headers[2].name, "X-Width");
    EXPECT_EQ(r.headers[3].name, "X-Height");
    const uint32_t w = std::stoul(r.headers[2].value);
    const uint32_t h = std::stoul(r.headers[3].value);
    EXPECT_EQ(body_of(r).size(), size_t{w} * h * 4);
  }
}

// Appends an opaque alpha byte to each RGB triple, matching the RGBA the route sends.
std::string rgba_of(const std::vector<uint8_t>& rgb) {
  std::string out;
  for (size_t i = 0; i < rgb.size(); i += 3) out += {char(rgb[i]), char(rgb[i + 1]), char(rgb[i + 2]), '\xFF'};
  return out;
}

TEST(ServeDecodedPhoto, DecodesAtTheSmallestSufficientScale) {
  Library library;
  pool::ThreadPool pool(4);
  const std::string& big = library.big();
  // 500 x 375 is the 1/8 decode itself, untouched.
  auto eighth = desktop_api::serve_decoded_photo("id=" + kBig + "&w=500&h=375", library.fetch(), &pool);
  ASSERT_EQ(eighth.status, 200);
  EXPECT_EQ(body_of(eighth), rgba_of(test::decode_with_libjpeg(big, 1)));
  // 501 needs 2/8 (1000 x 750), resized to 501 x 375.
  auto quarter = desktop_api::serve_decoded_photo("id=" + kBig + "&w=501&h=375", library.fetch(), &pool);
  ASSERT_EQ(quarter.status, 200);
  // The expected pixels repeat the route's own steps: libjpeg at 2/8 gives 1000 x 750, and the
  // same resize_pixels takes that to 501 x 375. The bytes must then match exactly.
  decode::Pixels decoded;
  decoded.width = 1000;
  decoded.height = 750;
  decoded.channels = 3;
  decoded.bytes = SampleBuffer<uint8_t>::copy_of(test::decode_with_libjpeg(big, 2));
  auto resized = decode::resize_pixels(pool, std::move(decoded), 501, 375);
  ASSERT_TRUE(resized);
  EXPECT_EQ(body_of(quarter), rgba_of({resized->bytes.begin(), resized->bytes.end()}));
}

TEST(ServeDecodedPhoto, TurnsByTheExifOrientation) {
  Library library;
  pool::ThreadPool pool(4);
  // Stored 400 x 300 with orientation 6: the decode target is 400 x 300 and
  // the reply 300 x 400, the stored bottom-left pixel first.
  auto r = desktop_api::serve_decoded_photo("id=" + kTurned + "&w=300&h=400", library.fetch(), &pool);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers[2].value, "300");
  EXPECT_EQ(r.headers[3].value, "400");
  // Row 299 of the stored 400-wide RGB image starts at 299 * 400 * 3 = 358800; orientation 6 puts
  // that pixel first.
  const auto stored = test::decode_with_libjpeg(library.file(kTurned));
  const size_t bottom_left = size_t{299} * 400 * 3;
  EXPECT_EQ(body_of(r).substr(0, 4), rgba_of({stored.begin() + bottom_left, stored.begin() + bottom_left + 3}));
}

TEST(ServeDecodedPhoto, GreyComesOutAsEqualChannels) {
  Library library;
  pool::ThreadPool pool(2);
  auto r = desktop_api::serve_decoded_photo("id=" + kGrey + "&w=40&h=30", library.fetch(), &pool);
  ASSERT_EQ(r.status, 200);
  const auto grey = test::decode_with_libjpeg(library.file(kGrey));
  std::string expected;
  // Each grey sample becomes three equal channels and an opaque alpha.
  for (const uint8_t g : grey) expected += {char(g), char(g), char(g), '\xFF'};
  EXPECT_EQ(body_of(r), expected);
}

TEST(ServeDecodedPhoto, ColourFollowsTheRequestedSpace) {
  Library library;
  pool::ThreadPool pool(2);
  auto srgb = desktop_api::serve_decoded_photo("id=" + kPlain + "&w=400&h=300", library.fetch(), &pool);
  ASSERT_EQ(srgb.status, 200);
  const std::string srgb_body = body_of(srgb);
  // Without a space the reply equals the plain libjpeg decode, and display-p3 must change at least
  // one byte.
  EXPECT_EQ(srgb_body, rgba_of(test::decode_with_libjpeg(library.file(kPlain))));  // identity: the plain decode
  auto p3 = desktop_api::serve_decoded_photo("id=" + kPlain + "&w=400&h=300&space=display-p3", library.fetch(), &pool);
  ASSERT_EQ(p3.status, 200);
  EXPECT_NE(body_of(p3), srgb_body);
}

TEST(ServeDecodedPhoto, BoundsItsBuffersBeforeAllocating) {
  Library library;
  pool::ThreadPool pool(2);
  decode::PreviewLimits limits;
  // 800 x 600: output 1.92 MB, resized 1.44 MB, decoded 0.36 MB, float rows 2 x 4.8 kB.
  limits.max_bytes = 3'720'000;
  // The parts in the comment above add up to 3,729,600 bytes, just over 3,720,000, so the first
  // request is refused while 6,000,000 is enough.
  EXPECT_EQ(desktop_api::serve_decoded_photo("id=" + kPlain + "&w=800&h=600", library.fetch(), &pool, limits).status, 415);
  limits.max_bytes = 6'000'000;
  EXPECT_EQ(desktop_api::serve_decoded_photo("id=" + kPlain + "&w=800&h=600", library.fetch(), &pool, limits).status, 200);
  // 119,999 is one pixel under the stored 400 x 300, so even an 8 x 6 preview is refused.
  limits.max_image_pixels = 400 * 300 - 1;
  EXPECT_EQ(desktop_api::serve_decoded_photo("id=" + kPlain + "&w=8&h=6", library.fetch(), &pool, limits).status, 415);
}

TEST(ServeDecodedPhoto, WithoutThePoolAnswersIo) {
  Library library;
  // Without a pool the route answers 500 instead of decoding.
  const auto r = desktop_api::serve_decoded_photo("id=" + kPlain + "&w=8&h=6", library.fetch(), nullptr);
  EXPECT_EQ(r.status, 500);
}

}  // namespace
}  // namespace velumora::photos
