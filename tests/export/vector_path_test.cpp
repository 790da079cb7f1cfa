// Every vector path of the export encoders against the scalar path, forced
// in turn through the run-time dispatch: random data and the edge values of
// the colour tables (NaN, infinities, signed zeros, subnormals, the ends and
// rounding boundaries of the encode scale), and JPEG bands of every
// awkward shape. The paths must agree to the byte.
#include "export/vector_path.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "export/color.h"
#include "export/export_fixture.h"
#include "export/jpeg.h"

namespace velumora::exporting {
namespace {

using test::Noise;

// Runs `make` on the scalar path and on each wider path this processor runs,
// and checks that each gives the scalar result. Restores the active path.
template <class Make>
void expect_paths_agree(const Make& make) {
  const VectorPath active = vector_path();
  force_vector_path(VectorPath::kScalar);
  const auto scalar = make();
  for (VectorPath path : runnable_vector_paths()) {
    if (path == VectorPath::kScalar) continue;
    SCOPED_TRACE(vector_path_name(path));
    ASSERT_EQ(force_vector_path(path), VectorPath::kScalar);
    EXPECT_TRUE(make() == scalar);
    force_vector_path(VectorPath::kScalar);
  }
  force_vector_path(active);
}

TEST(VectorPath, DispatchRunsScalarAlwaysAndForcesOnlyWhatTheProcessorRuns) {
  EXPECT_TRUE(runs_vector_path(VectorPath::kScalar));
  EXPECT_EQ(runnable_vector_paths().front(), VectorPath::kScalar);
  EXPECT_EQ(runnable_vector_paths().back(), best_vector_path());
  const VectorPath active = vector_path();
  for (VectorPath path : {VectorPath::kScalar, VectorPath::kAvx2, VectorPath::kAvx512}) {
    SCOPED_TRACE(vector_path_name(path));
    const VectorPath before = vector_path();
    force_vector_path(path);
    EXPECT_EQ(vector_path(), runs_vector_path(path) ? path : before);
  }
  force_vector_path(active);
  std::printf("vector paths here: best %s\n", vector_path_name(best_vector_path()));
}

// --- colour conversion -----------------------------------------------------

// Values that sit on the edges of encode_index and of the arithmetic.
std::vector<double> edge_values() {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::vector<double> values = {std::numeric_limits<double>::quiet_NaN(),
                                -std::numeric_limits<double>::quiet_NaN(),
                                kInf,
                                -kInf,
                                0.0,
                                -0.0,
                                std::numeric_limits<double>::denorm_min(),
                                -std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::max(),
                                -std::numeric_limits<double>::max(),
                                1e-300,
                                std::ldexp(1.0, -34),  // √v · 65536 = ½ exactly
                                std::nextafter(std::ldexp(1.0, -34), 0.0),
                                0.25,
                                std::nextafter(0.25, 0.0),
                                std::nextafter(0.25, 1.0),
                                std::nextafter(1.0, 0.0),
                                1.0,
                                std::nextafter(1.0, 2.0),
                                2.0,
                                -1.0};
  // Where √v · 65536 + ½ lands on a whole number: the rounding boundaries.
  for (double i : {1.0, 2.0, 255.0, 4096.0, 32767.0, 65535.0}) {
    const double boundary = ((i - 0.5) / 65536.0) * ((i - 0.5) / 65536.0);
    values.push_back(boundary);
    values.push_back(std::nextafter(boundary, 0.0));
    values.push_back(std::nextafter(boundary, 1.0));
  }
  return values;
}

std::vector<std::array<double, 9>> test_matrices(Noise& noise) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<std::array<double, 9>> matrices = {
      {1, 0, 0, 0, 1, 0, 0, 0, 1},
      {0.82, 0.15, 0.03, 0.04, 0.93, 0.03, 0.01, 0.07, 0.92},
      {1.7, -0.5, -0.2, -0.3, 1.4, -0.1, 0.0, -0.4, 1.4},
      {nan, 0, 0, 0, inf, 0, 0, 0, -inf},
      {1e308, 1e308, 1e308, -0.0, 1e-310, 0.5, 3.0, 3.0, 3.0},
  };
  std::array<double, 9> random{};
  for (double& m : random) m = static_cast<double>(noise.next() >> 11) / 9007199254740992.0 * 2.4 - 0.7;
  matrices.push_back(random);
  return matrices;
}

// A decode table: the edge values first, then random values mostly in 0..1.
template <class Value>
std::vector<Value> test_decode(size_t entries, Noise& noise) {
  std::vector<Value> decode(entries);
  const std::vector<double> edges = edge_values();
  for (size_t i = 0; i < entries; ++i) {
    if (i < edges.size()) {
      decode[i] = static_cast<Value>(edges[i]);
    } else {
      decode[i] = static_cast<Value>(static_cast<double>(noise.next() >> 11) / 9007199254740992.0 * 1.2 - 0.1);
    }
  }
  return decode;
}

// Band bytes that use every code of the decode table, then random ones.
std::string test_band(size_t pixels, size_t pixel_bytes, size_t codes, Noise& noise) {
  std::string band(pixels * pixel_bytes, '\0');
  for (size_t i = 0; i < band.size(); ++i) band[i] = static_cast<char>(noise.byte());
  for (size_t p = 0; p < pixels; ++p) {
    for (size_t k = 0; k < 3; ++k) {
      const size_t code = (p * 3 + k) % codes;
      if (pixel_bytes == kU8PixelBytes) {
        band[p * pixel_bytes + k] = static_cast<char>(code);
      } else if (p * 3 + k < codes) {
        band[p * pixel_bytes + 2 * k] = static_cast<char>(code & 0xFF);
        band[p * pixel_bytes + 2 * k + 1] = static_cast<char>(code >> 8);
      }
    }
  }
  return band;
}

std::vector<uint16_t> samples_of(const RgbBand& band) {
  if (band.bits == 16) return {band.samples16.begin(), band.samples16.end()};
  return {band.samples8.begin(), band.samples8.end()};
}

TEST(VectorPath, ColourConversionEqualsScalarOnEdgesAndRandomData) {
  Noise noise(19);
  const auto matrices = test_matrices(noise);
  // Pixel counts around the vector width and across a chunk boundary.
  const size_t pixel_counts[] = {1, 3, 4, 5, 7, 33, kChunkPixels + 5};
  for (ColorInput input : {ColorInput::kU8, ColorInput::kF16}) {
    for (unsigned bits : {8u, 16u}) {
      ColorTable table;
      table.input = input;
      table.bits = static_cast<uint8_t>(bits);
      if (input == ColorInput::kU8) {
        table.decode_u8 = test_decode<double>(256, noise);
      } else {
        table.decode_f16 = test_decode<float>(65536, noise);
      }
      if (bits == 8) {
        table.encode8.resize(kEncodeEntries);
        for (auto& e : table.encode8) e = noise.byte();
      } else {
        table.encode16.resize(kEncodeEntries);
        for (auto& e : table.encode16) e = static_cast<uint16_t>(noise.next() >> 48);
      }
      for (const auto& matrix : matrices) {
        table.matrix = matrix;
        for (size_t pixels : pixel_counts) {
          SCOPED_TRACE(testing::Message() << (input == ColorInput::kU8 ? "u8" : "f16") << " bits " << bits
                                          << " m[0] " << matrix[0] << " pixels " << pixels);
          const size_t pixel_bytes = input == ColorInput::kU8 ? kU8PixelBytes : kF16PixelBytes;
          const size_t codes = input == ColorInput::kU8 ? 256 : 65536;
          const std::string band = test_band(pixels, pixel_bytes, codes, noise);
          expect_paths_agree([&] {
            auto& pool = test::test_pool(2);
            return samples_of(input == ColorInput::kU8 ? convert_band_u8(pool, table, band)
                                                       : convert_band_f16(pool, table, band));
          });
        }
      }
    }
  }
}

// Every f16 code, so that each decode entry, edge values included, meets
// every matrix on every path.
TEST(VectorPath, ColourConversionOfEveryHalfCodeEqualsScalar) {
  Noise noise(1919);
  ColorTable table;
  table.input = ColorInput::kF16;
  table.bits = 16;
  table.decode_f16 = test_decode<float>(65536, noise);
  table.encode16.resize(kEncodeEntries);
  for (size_t i = 0; i < kEncodeEntries; ++i) table.encode16[i] = static_cast<uint16_t>(i * 40503u);
  std::string band(65536 * kF16PixelBytes, '\0');
  for (size_t code = 0; code < 65536; ++code) {
    for (size_t k = 0; k < 3; ++k) {
      const size_t c = (code + k * 21845) % 65536;
      band[code * kF16PixelBytes + 2 * k] = static_cast<char>(c & 0xFF);
      band[code * kF16PixelBytes + 2 * k + 1] = static_cast<char>(c >> 8);
    }
  }
  for (const auto& matrix : test_matrices(noise)) {
    table.matrix = matrix;
    SCOPED_TRACE(matrix[0]);
    expect_paths_agree([&] { return samples_of(convert_band_f16(test::test_pool(2), table, band)); });
  }
}

// --- JPEG ------------------------------------------------------------------

TEST(VectorPath, JpegBandsEqualScalar) {
  struct Shape {
    uint64_t width;
    uint64_t rows;
  };
  // Widths that leave a partial MCU, rows that leave a partial MCU row: the
  // clamped columns and rows, and the last pixel of the band at its very end.
  const Shape shapes[] = {{1, 1}, {7, 13}, {8, 8}, {13, 24}, {61, 9}, {64, 17}, {250, 40}};
  for (const Shape& shape : shapes) {
    for (int kind = 0; kind < 4; ++kind) {
      Noise noise(shape.width * 1000 + shape.rows + static_cast<uint64_t>(kind));
      // Exactly width × rows pixels, so that a read past the band would leave
      // its allocation.
      std::vector<uint8_t> pixels(shape.width * shape.rows * 3);
      if (kind == 0) pixels = test::photo_like_rgb(shape.width, shape.rows, noise.next());
      if (kind == 1) {
        for (auto& b : pixels) b = noise.byte();
      }
      if (kind == 2) {
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i / 3 + i / (shape.width * 3)) % 2 ? 255 : 0;
      }
      if (kind == 3) std::fill(pixels.begin(), pixels.end(), uint8_t{255});
      RgbBand band;
      band.samples8 = SampleBuffer<uint8_t>::copy_of(pixels);
      for (double quality : {0.01, 0.5, 0.9, 1.0}) {
        SCOPED_TRACE(testing::Message() << shape.width << " x " << shape.rows << " kind " << kind << " quality "
                                        << quality);
        expect_paths_agree([&] {
          return encode_jpeg_band(test::test_pool(2), band, shape.width, shape.rows, quality, 3, 50);
        });
      }
    }
  }
}

}  // namespace
}  // namespace velumora::exporting
