/*
 * Tests the colour conversion of export bands: encode_index's square-root index, decode_half_rgb's
 * lookup of little-endian half codes, and convert_band_u8 and convert_band_f16 for both input
 * kinds, 8- and 16-bit output and the `same` identity path. The Tables helper serializes a matrix,
 * a decode table and an encode table into an op body and runs it through parse_color_table, so
 * each table under test is built the way the op builds it. Hand-written reference functions
 * recompute the samples pixel by pixel. The chunked test compares both converters with them across
 * pool sizes, band lengths and a trailing partial pixel. Other tests cover reuse of a spare output
 * band and empty or mismatched inputs.
 */
#include "export/color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "export/export_fixture.h"

namespace velumora::exporting {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// encode_index(v) is round(√v · 65536) held to 0..65536. NaN, negatives, zeros and values whose
// product stays under ½ give 0, and anything from just under 1 up to infinity gives 65536. For
// 0.25, √0.25 = 0.5 and 0.5 · 65536 = 32768.
TEST(EncodeIndex, RootScaleWithItsEnds) {
  struct Case {
    double v;
    size_t index;
  };
  // This value sits exactly on the rounding boundary, so scaling it by 0.9999 drops the product
  // under ½ and the index to 0.
  const double smallest_one = std::ldexp(1.0, -34);  // √v · 65536 = ½: rounds up
  const Case cases[] = {
      {kNaN, 0},
      {-kInf, 0},
      {-1.0, 0},
      {-0.0, 0},
      {0.0, 0},
      {1e-300, 0},
      {smallest_one * 0.9999, 0},
      {smallest_one, 1},
      {0.25, 32768},
      {std::nextafter(1.0, 0.0), 65536},
      {1.0, 65536},
      {2.0, 65536},
      {kInf, 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(encode_index(c.v), c.index);
  }
}

TEST(DecodeHalfRgb, LooksTheLittleEndianCodesUp) {
  std::vector<float> decode(65536);
  // Entry i decodes to i / 4, which is exact in float for every 16-bit code, so each returned
  // value shows which code was looked up and so which byte order was used.
  for (size_t i = 0; i < decode.size(); ++i) decode[i] = static_cast<float>(i) / 4.0f;
  // Pixel 1: codes 0x0201, 0xFFFE, 0x0000, alpha 0x1234.
  const std::string band("\0\0\0\0\0\0\0\0\x01\x02\xFE\xFF\x00\x00\x34\x12", 16);
  // The last argument selects pixel 1, the second 8-byte group. Pixel 0 is all zero, so reading
  // the wrong pixel would give 0 in each channel; the alpha code is not among the three results.
  const auto rgb = decode_half_rgb(decode, band, 1);
  EXPECT_EQ(rgb[0], 0x0201 / 4.0);
  EXPECT_EQ(rgb[1], 0xFFFE / 4.0);
  EXPECT_EQ(rgb[2], 0.0);
}

// Tables built through the parser, as the op "color" builds them.
struct Tables {
  // Row-major 3×3 matrix: output channel k is row k (entries 3k..3k+2) times the decoded R, G, B,
  // as reference_sample reads it. It is the identity by default.
  double matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Decode tables: one double per input byte value for U8 input, and one float per 16-bit half
  // code for F16 input.
  std::vector<double> decode_u8 = std::vector<double>(256, 0.0);
  std::vector<float> decode_f16 = std::vector<float>(65536, 0.0f);
  // Encode table indexed by encode_index's result; only its low bytes are written when the output
  // is 8 bits.
  std::vector<uint16_t> encode = std::vector<uint16_t>(kEncodeEntries, 0);

  // Lays the body out as color_body does: the matrix, then the decode table of the input kind as
  // raw host-order memory (8 bytes per double, 4 per float), then the encode table. It parses that
  // body with the given bits and `same` flag and returns null if the parser refuses it.
  std::shared_ptr<const ColorTable> make(ColorInput input, unsigned bits, bool same) const {
    std::vector<uint8_t> decode_bytes;
    if (input == ColorInput::kU8) {
      decode_bytes.resize(decode_u8.size() * 8);
      std::memcpy(decode_bytes.data(), decode_u8.data(), decode_bytes.size());
    } else {
      decode_bytes.resize(decode_f16.size() * 4);
      std::memcpy(decode_bytes.data(), decode_f16.data(), decode_bytes.size());
    }
    // bits / 8 gives one byte per entry at 8 bits and two at 16.
    std::vector<uint8_t> encode_bytes(encode.size() * bits / 8);
    for (size_t i = 0; i < encode.size(); ++i) {
      if (bits == 8) {
        // Only the low byte survives, which is why the 8-bit expectations below mask the entry
        // with 0xFF.
        encode_bytes[i] = static_cast<uint8_t>(encode[i]);
      } else {
        // Two bytes in host order, copied straight from the uint16_t.
        std::memcpy(&encode_bytes[2 * i], &encode[i], 2);
      }
    }
    auto table = parse_color_table(input, bits, same, test::color_body(matrix, decode_bytes, encode_bytes));
    return table ? *table : nullptr;
  }
};

// Four bytes per pixel in R, G, B, A order, as convert_band_u8 reads them.
std::string u8_pixels(const std::vector<std::array<uint8_t, 4>>& pixels) {
  std::string band;
  for (const auto& p : pixels) band.append(reinterpret_cast<const char*>(p.data()), 4);
  return band;
}

// Eight bytes per pixel, each 16-bit code written low byte first, matching the little-endian reads
// in reference_band.
std::string f16_pixels(const std::vector<std::array<uint16_t, 4>>& pixels) {
  std::string band;
  for (const auto& p : pixels) {
    for (uint16_t code : p) {
      band.push_back(static_cast<char>(code & 0xFF));
      band.push_back(static_cast<char>(code >> 8));
    }
  }
  return band;
}

using test::samples_of;

// With `same` set, U8 input bypasses the matrix and tables. 8-bit output copies the R, G, B bytes,
// and 16-bit output multiplies each by 257, so 128 becomes 32896 and 255 becomes 65535.
TEST(ConvertBand, U8IdentityCopiesOrWidensTheBytes) {
  Tables tables;  // a matrix that is not the identity and an encode table of zeros change nothing
  tables.matrix[1] = 0.5;
  tables.matrix[8] = -3;
  const std::string band = u8_pixels({{0, 128, 255, 7}, {1, 2, 3, 200}});
  const std::string other_alpha = u8_pixels({{0, 128, 255, 0}, {1, 2, 3, 0}});
  auto& pool = test::test_pool(2);
  for (unsigned bits : {8u, 16u}) {
    SCOPED_TRACE(bits);
    const auto table = tables.make(ColorInput::kU8, bits, true);
    const RgbBand out = convert_band_u8(pool, *table, band);
    EXPECT_EQ(out.bits, bits);
    const std::vector<uint16_t> expected8 = {0, 128, 255, 1, 2, 3};
    const std::vector<uint16_t> expected16 = {0, 32896, 65535, 257, 514, 771};
    EXPECT_EQ(samples_of(out), bits == 8 ? expected8 : expected16);
    // The alpha bytes differ between the two bands but the samples match, so alpha does not reach
    // the output.
    EXPECT_EQ(samples_of(convert_band_u8(pool, *table, other_alpha)), samples_of(out));
  }
}

TEST(ConvertBand, F16IdentityClampsAndRoundsHalvesAway) {
  struct Case {
    float decoded;
    uint16_t sample8;
    uint16_t sample16;
  };
  const Case cases[] = {
      {std::numeric_limits<float>::quiet_NaN(), 0, 0},
      {-std::numeric_limits<float>::infinity(), 0, 0},
      {-1.0f, 0, 0},
      {0.0f, 0, 0},
      {1e-30f, 0, 0},
      {0.5f, 128, 32768},  // 127.5 and 32,767.5 round up
      {1.0f, 255, 65535},
      {2.0f, 255, 65535},
      {std::numeric_limits<float>::infinity(), 255, 65535},
  };
  Tables tables;
  tables.matrix[0] = 0;  // ignored with `same`
  std::vector<std::array<uint16_t, 4>> pixels;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Stepping by 0x101 changes both bytes from case to case, and a byte-swapped read lands on an
    // entry left at 0.
    const auto code = static_cast<uint16_t>(0x3000 + i * 0x101);  // both bytes matter
    tables.decode_f16[code] = cases[i].decoded;
    // Alpha carries the case number, which must not show in the output.
    pixels.push_back({code, code, code, static_cast<uint16_t>(i)});
  }
  for (unsigned bits : {8u, 16u}) {
    SCOPED_TRACE(bits);
    const auto table = tables.make(ColorInput::kF16, bits, true);
    const auto samples = samples_of(convert_band_f16(test::test_pool(2), *table, f16_pixels(pixels)));
    // Three samples per pixel, because alpha is dropped.
    ASSERT_EQ(samples.size(), 3 * std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].decoded);
      const uint16_t expected = bits == 8 ? cases[i].sample8 : cases[i].sample16;
      // R and B are checked here; G uses the same code.
      EXPECT_EQ(samples[3 * i], expected);
      EXPECT_EQ(samples[3 * i + 2], expected);
    }
  }
}

// Without `same`, each decoded red passes through the identity matrix and encode_index to an
// encode entry. For 0.999, √0.999 · 65536 ≈ 65503.2, which rounds to 65503. For 1e-12 the root is
// 1e-6, about 0.066 after scaling, so the entry is 0.
TEST(ConvertBand, FullConversionMapsEveryValueIntoTheEncodeTable) {
  struct Case {
    double decoded;
    size_t entry;
  };
  const Case cases[] = {{kNaN, 0},    {-kInf, 0},      {-0.5, 0},       {0.0, 0},       {0.25, 32768},
                        {1.0, 65536}, {1.5, 65536},    {kInf, 65536},   {1e-12, 0},     {0.999, 65503}};
  Tables tables;
  // Entry i holds 7i + 1, so distinct entries give distinct 16-bit samples and the output names
  // the entry reached; at 8 bits only the low byte is compared.
  for (size_t i = 0; i < kEncodeEntries; ++i) tables.encode[i] = static_cast<uint16_t>(i * 7 + 1);
  std::vector<std::array<uint8_t, 4>> u8;
  std::vector<std::array<uint16_t, 4>> f16;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Each case gets its own byte, 10 + i, and its own code with high byte 10 + i and low byte 1,
    // so no two cases share a table entry.
    const auto byte = static_cast<uint8_t>(10 + i);
    tables.decode_u8[byte] = cases[i].decoded;
    const auto code = static_cast<uint16_t>(0x100 * (10 + i) + 1);
    tables.decode_f16[code] = static_cast<float>(cases[i].decoded);
    // G and B decode to 0: output red is the decoded red (0 · ∞ never
    // reaches it), green and blue depend on it only through 0 · value.
    u8.push_back({byte, 0, 0, 255});
    f16.push_back({code, 0, 0, 0xFFFF});
  }
  auto& pool = test::test_pool(2);
  for (unsigned bits : {8u, 16u}) {
    SCOPED_TRACE(bits);
    const auto u8_out = samples_of(convert_band_u8(pool, *tables.make(ColorInput::kU8, bits, false), u8_pixels(u8)));
    const auto f16_out =
        samples_of(convert_band_f16(pool, *tables.make(ColorInput::kF16, bits, false), f16_pixels(f16)));
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].decoded);
      const auto expected = static_cast<uint16_t>(bits == 8 ? tables.encode[cases[i].entry] & 0xFF
                                                            : tables.encode[cases[i].entry]);
      EXPECT_EQ(u8_out[3 * i], expected);
      if (cases[i].decoded != 0.999) {  // 0.999 is not a float
        EXPECT_EQ(f16_out[3 * i], expected);
      }
    }
  }
}

// The plain per-pixel conversion, straight from the rules.
uint16_t reference_sample(const ColorTable& t, const std::array<double, 3>& rgb, size_t k) {
  // The chunked test expects exact equality with the converter, so the grouping of the sum is
  // fixed as written: the first two terms, then the third.
  const double v = (t.matrix[3 * k] * rgb[0] + t.matrix[3 * k + 1] * rgb[1]) + t.matrix[3 * k + 2] * rgb[2];
  size_t index = 0;
  // NaN fails both comparisons and stays at index 0, as zero and negatives do. Values of 1 and
  // above, infinity included, take the last entry.
  if (v >= 1) {
    index = 65536;
  } else if (v > 0) {
    index = static_cast<size_t>(std::floor(std::sqrt(v) * 65536.0 + 0.5));
  }
  // The parsed table keeps separate 8- and 16-bit encode tables, and bits picks the one the sample
  // comes from.
  return t.bits == 8 ? t.encode8[index] : t.encode16[index];
}

uint16_t reference_identity(float v, unsigned bits) {
  // NaN fails v > 0 and becomes 0. std::round then rounds half away from zero, so 0.5 · 255 =
  // 127.5 gives 128.
  const double c = v > 0 ? (v >= 1 ? 1.0 : static_cast<double>(v)) : 0.0;
  return static_cast<uint16_t>(std::round(c * (bits == 8 ? 255.0 : 65535.0)));
}

// Recomputes the whole band pixel by pixel in four modes: U8 or F16 input, each with or without
// `same`.
std::vector<uint16_t> reference_band(const ColorTable& t, const std::string& band) {
  std::vector<uint16_t> out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(band.data());
  const size_t size = t.input == ColorInput::kU8 ? 4 : 8;
  // Integer division drops a trailing partial pixel, so 3 extra bytes add no samples.
  for (size_t p = 0; p < band.size() / size; ++p) {
    const uint8_t* px = bytes + p * size;
    for (size_t k = 0; k < 3; ++k) {
      if (t.input == ColorInput::kU8 && t.same) {
        // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535.
        out.push_back(static_cast<uint16_t>(t.bits == 8 ? px[k] : px[k] * 257));
      } else if (t.input == ColorInput::kF16 && t.same) {
        // Half codes are read low byte first.
        out.push_back(reference_identity(t.decode_f16[px[2 * k] | px[2 * k + 1] << 8], t.bits));
      } else if (t.input == ColorInput::kU8) {
        out.push_back(reference_sample(t, {t.decode_u8[px[0]], t.decode_u8[px[1]], t.decode_u8[px[2]]}, k));
      } else {
        const auto code = [&](size_t c) { return px[2 * c] | px[2 * c + 1] << 8; };
        out.push_back(reference_sample(
            t, {t.decode_f16[code(0)], t.decode_f16[code(1)], t.decode_f16[code(2)]}, k));
      }
    }
  }
  return out;
}

// Runs both converters on random tables and bands across pixel counts, input kinds, output widths,
// `same`, and each pool size in kPoolSizes. Every result must equal reference_band exactly.
TEST(ConvertBand, ChunkedParallelConversionEqualsThePlainOne) {
  test::Noise noise(21);
  Tables tables;
  const double matrix[9] = {0.41, 0.36, 0.18, 0.21, 0.72, 0.07, 0.02, 0.12, 0.95};
  std::memcpy(tables.matrix, matrix, sizeof matrix);
  // The top 53 bits of a draw divided by 2^53 give a double in [0, 1).
  const auto unit = [&] { return static_cast<double>(noise.next() >> 11) / 9007199254740992.0; };
  // Decoded values span [-0.2, 1.2), so both the clamp at 0 and the clamp at 1 are reached.
  for (auto& d : tables.decode_u8) d = unit() * 1.4 - 0.2;
  for (auto& d : tables.decode_f16) d = static_cast<float>(unit() * 1.4 - 0.2);
  // NaN and infinite entries exercise the special cases of the index rule and of the identity
  // clamp.
  tables.decode_u8[13] = kNaN;
  tables.decode_u8[14] = kInf;
  tables.decode_f16[0x7E00] = std::numeric_limits<float>::quiet_NaN();
  tables.decode_f16[0x7C00] = std::numeric_limits<float>::infinity();
  // Random encode entries make the selected entry show in each sample.
  for (auto& e : tables.encode) e = static_cast<uint16_t>(noise.next());

  // 32,768 pixels make one chunk; one more makes a second chunk of one.
  for (size_t pixels : {size_t{1}, size_t{32768}, size_t{32769}, size_t{65537 + 2}}) {
    for (ColorInput input : {ColorInput::kU8, ColorInput::kF16}) {
      std::string band((input == ColorInput::kU8 ? 4 : 8) * pixels + 3, '\0');  // and a partial pixel
      for (char& b : band) b = static_cast<char>(noise.byte());
      for (unsigned bits : {8u, 16u}) {
        for (bool same : {false, true}) {
          const auto table = tables.make(input, bits, same);
          const std::vector<uint16_t> expected = reference_band(*table, band);
          // The partial pixel must add no samples.
          ASSERT_EQ(expected.size(), 3 * pixels);
          for (size_t workers : test::kPoolSizes) {
            SCOPED_TRACE(std::to_string(pixels) + " pixels, " + (input == ColorInput::kU8 ? "u8" : "f16") +
                         ", bits " + std::to_string(bits) + (same ? ", same" : "") + ", workers " +
                         std::to_string(workers));
            auto& pool = test::test_pool(workers);
            const RgbBand out =
                input == ColorInput::kU8 ? convert_band_u8(pool, *table, band) : convert_band_f16(pool, *table, band);
            EXPECT_EQ(out.bits, bits);
            EXPECT_TRUE(samples_of(out) == expected);
          }
        }
      }
    }
  }
}

// A spare band of the result's width and size is written over whole (no
// old sample survives, whatever the predictor or an earlier band left in
// it); any other spare is released and the result is as from a fresh
// buffer.
TEST(ConvertBand, ConvertsIntoASpareOfTheSameSizeAndWidthOnly) {
  test::Noise noise(5);
  Tables tables;
  const double matrix[9] = {0.6, 0.3, 0.1, 0.2, 0.7, 0.1, 0.05, 0.15, 0.8};
  std::memcpy(tables.matrix, matrix, sizeof matrix);
  for (size_t i = 0; i < tables.decode_u8.size(); ++i) tables.decode_u8[i] = static_cast<double>(i) / 255.0;
  for (size_t i = 0; i < tables.decode_f16.size(); ++i) tables.decode_f16[i] = static_cast<float>(i % 1000) / 999.0f;
  for (auto& e : tables.encode) e = static_cast<uint16_t>(noise.next());
  struct Case {
    ColorInput input;
    unsigned bits;
    bool same;
    uint8_t spare_bits;
    size_t spare_pixels;  // the band has 40,000 pixels: two chunks
    bool reused;
  };
  // Only the first five cases have a spare whose width matches the output bits and whose pixel
  // count is exactly 40,000. A spare of the other width, or one pixel short or long, is not
  // reused.
  const Case cases[] = {
      {ColorInput::kU8, 8, false, 8, 40000, true},    {ColorInput::kU8, 16, false, 16, 40000, true},
      {ColorInput::kF16, 8, false, 8, 40000, true},   {ColorInput::kF16, 16, true, 16, 40000, true},
      {ColorInput::kU8, 8, true, 8, 40000, true},     {ColorInput::kU8, 8, false, 16, 40000, false},
      {ColorInput::kU8, 16, false, 8, 40000, false},  {ColorInput::kU8, 8, false, 8, 39999, false},
      {ColorInput::kF16, 8, false, 8, 40001, false},
  };
  constexpr size_t kPixels = 40000;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input == ColorInput::kU8 ? "u8" : "f16") + " to " + std::to_string(c.bits) +
                 (c.same ? " same" : "") + ", spare of " + std::to_string(c.spare_pixels) + " at " +
                 std::to_string(c.spare_bits));
    std::string band((c.input == ColorInput::kU8 ? 4 : 8) * kPixels, '\0');
    for (char& b : band) b = static_cast<char>(noise.byte());
    const auto table = tables.make(c.input, c.bits, c.same);
    auto& pool = test::test_pool(3);
    const auto convert = [&](RgbBand spare) {
      return c.input == ColorInput::kU8 ? convert_band_u8(pool, *table, band, std::move(spare))
                                        : convert_band_f16(pool, *table, band, std::move(spare));
    };
    // Converting with an empty spare gives the fresh-buffer result that each case is compared
    // with.
    const std::vector<uint16_t> expected = samples_of(convert({}));

    RgbBand spare;
    spare.bits = c.spare_bits;
    const void* memory = nullptr;
    if (c.spare_bits == 8) {
      spare.samples8 = SampleBuffer<uint8_t>(c.spare_pixels * 3);
      // Filled with a fixed pattern, so any sample left unwritten would differ from the expected
      // output.
      std::fill(spare.samples8.begin(), spare.samples8.end(), uint8_t{0xA5});
      memory = spare.samples8.data();
    } else {
      spare.samples16 = SampleBuffer<uint16_t>(c.spare_pixels * 3);
      std::fill(spare.samples16.begin(), spare.samples16.end(), uint16_t{0xA5A5});
      memory = spare.samples16.data();
    }
    const RgbBand out = convert(std::move(spare));
    EXPECT_TRUE(samples_of(out) == expected);
    // The buffer of the output's width holds the samples, and its address shows whether the
    // spare's memory was taken over.
    const void* written = c.bits == 8 ? static_cast<const void*>(out.samples8.data()) : out.samples16.data();
    // A released spare's memory may come back for the fresh buffer: only
    // reuse is sure to show in the address.
    if (c.reused) EXPECT_EQ(written, memory);
  }
}

// A band shorter than one pixel, a table of the other input kind, and a default ColorTable each
// produce no samples.
TEST(ConvertBand, EmptyBandsAndTablesOfTheOtherKind) {
  Tables tables;
  auto& pool = test::test_pool(2);
  const auto u8_table = tables.make(ColorInput::kU8, 16, false);
  const auto f16_table = tables.make(ColorInput::kF16, 8, false);
  EXPECT_EQ(convert_band_u8(pool, *u8_table, "").sample_count(), 0u);
  EXPECT_EQ(convert_band_u8(pool, *u8_table, "abc").sample_count(), 0u);  // less than a pixel
  // F16 conversion given a U8 table, and on the next line the reverse.
  EXPECT_EQ(convert_band_f16(pool, *u8_table, std::string(80, '\0')).sample_count(), 0u);
  EXPECT_EQ(convert_band_u8(pool, *f16_table, std::string(80, '\0')).sample_count(), 0u);
  EXPECT_EQ(convert_band_u8(pool, ColorTable{}, std::string(80, '\0')).sample_count(), 0u);
}

}  // namespace
}  // namespace velumora::exporting
