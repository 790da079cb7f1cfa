#include "export/color.h"

#include <cmath>

namespace velumora::exporting {
namespace {

constexpr size_t kDecodeU8Entries = 256;
constexpr size_t kDecodeF16Entries = 65536;
constexpr size_t kLastEncodeIndex = kEncodeEntries - 1;
// √v · kRootScale lands on 0 to 65,536 for v in [0, 1].
constexpr double kRootScale = 65536.0;
static_assert(kRootScale == kLastEncodeIndex);

const uint8_t* bytes_of(std::string_view band) { return reinterpret_cast<const uint8_t*>(band.data()); }

template <class Sample>
const std::vector<Sample>& encode_table(const ColorTable& table) {
  if constexpr (sizeof(Sample) == 1) {
    return table.encode8;
  } else {
    return table.encode16;
  }
}

// Output k = (m[3k]·R + m[3k+1]·G) + m[3k+2]·B, each product rounded before
// the sums, then looked up on the encode table's square-root scale.
template <class Sample>
void write_full_conversion(const std::array<double, 3>& rgb, const ColorTable& table, const Sample* encode,
                           Sample* out) {
  const auto& m = table.matrix;
  for (size_t k = 0; k < 3; ++k) {
    const double value = (m[3 * k] * rgb[0] + m[3 * k + 1] * rgb[1]) + m[3 * k + 2] * rgb[2];
    out[k] = encode[encode_index(value)];
  }
}

// Clamp to 0..1 (NaN to 0), then c · q rounded half away from zero.
template <class Sample>
Sample quantise_identity(float v) {
  constexpr double q = sizeof(Sample) == 1 ? 255.0 : 65535.0;
  const float c = !(v > 0.0f) ? 0.0f : (v >= 1.0f ? 1.0f : v);
  return static_cast<Sample>(std::round(static_cast<double>(c) * q));
}

uint16_t half_code(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

template <class Sample>
void convert_chunk_u8(size_t chunk, std::span<Sample> out, std::string_view band, const ColorTable& table) {
  const uint8_t* in = bytes_of(band) + chunk * kChunkPixels * kU8PixelBytes;
  const size_t pixels = out.size() / kSamplesPerPixel;
  Sample* o = out.data();
  if (table.same) {
    // Identity: the bytes themselves, or the byte in both halves of 16 bits.
    constexpr unsigned kWiden = sizeof(Sample) == 1 ? 1 : 257;
    for (size_t i = 0; i < pixels; ++i, in += kU8PixelBytes, o += kSamplesPerPixel) {
      for (size_t k = 0; k < 3; ++k) o[k] = static_cast<Sample>(in[k] * kWiden);
    }
    return;
  }
  const double* decode = table.decode_u8.data();
  const Sample* encode = encode_table<Sample>(table).data();
  for (size_t i = 0; i < pixels; ++i, in += kU8PixelBytes, o += kSamplesPerPixel) {
    write_full_conversion<Sample>({decode[in[0]], decode[in[1]], decode[in[2]]}, table, encode, o);
  }
}

template <class Sample>
void convert_chunk_f16(size_t chunk, std::span<Sample> out, std::string_view band, const ColorTable& table) {
  const size_t first = chunk * kChunkPixels;
  const size_t pixels = out.size() / kSamplesPerPixel;
  const float* decode = table.decode_f16.data();
  Sample* o = out.data();
  if (table.same) {
    const uint8_t* in = bytes_of(band) + first * kF16PixelBytes;
    for (size_t i = 0; i < pixels; ++i, in += kF16PixelBytes, o += kSamplesPerPixel) {
      for (size_t k = 0; k < 3; ++k) o[k] = quantise_identity<Sample>(decode[half_code(in + 2 * k)]);
    }
    return;
  }
  const Sample* encode = encode_table<Sample>(table).data();
  for (size_t i = 0; i < pixels; ++i, o += kSamplesPerPixel) {
    write_full_conversion<Sample>(decode_half_rgb(table.decode_f16, band, first + i), table, encode, o);
  }
}

// A table whose decode and encode tables have the sizes its `input` and
// `bits` promise, so that no lookup can leave them.
bool is_whole_table(const ColorTable& table, ColorInput input) {
  const bool decode_ok = input == ColorInput::kU8 ? table.decode_u8.size() == kDecodeU8Entries
                                                  : table.decode_f16.size() == kDecodeF16Entries;
  const bool encode_ok = table.bits == 16 ? table.encode16.size() == kEncodeEntries
                                          : table.bits == 8 && table.encode8.size() == kEncodeEntries;
  return table.input == input && decode_ok && encode_ok;
}

template <class Sample>
using Kernel = void (*)(size_t chunk, std::span<Sample> out, std::string_view band, const ColorTable& table);

// Steps shared by both converters: one zero-filled output, chunks of
// kChunkPixels converted in parallel, each into its own range (and each
// the first to touch its pages).
template <class Sample>
SampleBuffer<Sample> convert_chunks(pool::ThreadPool& pool, const ColorTable& table, std::string_view band,
                                    size_t pixels, Kernel<Sample> kernel) {
  SampleBuffer<Sample> out(pixels * kSamplesPerPixel);
  const size_t chunks = (pixels + kChunkPixels - 1) / kChunkPixels;
  pool.for_ranges(chunks, chunks, [&](size_t begin, size_t end) {
    for (size_t chunk = begin; chunk < end; ++chunk) {
      const size_t first = chunk * kChunkPixels * kSamplesPerPixel;
      const size_t count = std::min(kChunkPixels * kSamplesPerPixel, out.size() - first);
      kernel(chunk, std::span<Sample>(out.data() + first, count), band, table);
    }
  });
  return out;
}

RgbBand convert_band(pool::ThreadPool& pool, const ColorTable& table, std::string_view band, ColorInput input,
                     Kernel<uint8_t> to_u8, Kernel<uint16_t> to_u16) {
  if (!is_whole_table(table, input)) return RgbBand{};
  const size_t pixels = band.size() / (input == ColorInput::kU8 ? kU8PixelBytes : kF16PixelBytes);
  RgbBand result;
  result.bits = table.bits;
  if (table.bits == 16) {
    result.samples16 = convert_chunks(pool, table, band, pixels, to_u16);
  } else {
    result.samples8 = convert_chunks(pool, table, band, pixels, to_u8);
  }
  return result;
}

}  // namespace

size_t encode_index(double v) {
  if (v <= 0.0) return 0;
  if (v >= 1.0) return kLastEncodeIndex;
  // NaN reaches here: its t is NaN too.
  const double t = std::sqrt(v) * kRootScale + 0.5;
  if (std::isnan(t)) return 0;
  return static_cast<size_t>(t);
}

std::array<double, 3> decode_half_rgb(std::span<const float> decode, std::string_view band, size_t p) {
  const uint8_t* in = bytes_of(band) + p * kF16PixelBytes;
  return {decode[half_code(in)], decode[half_code(in + 2)], decode[half_code(in + 4)]};
}

void color_chunk_u8_to_u8(size_t chunk, std::span<uint8_t> out, std::string_view band, const ColorTable& table) {
  convert_chunk_u8(chunk, out, band, table);
}

void color_chunk_u8_to_u16(size_t chunk, std::span<uint16_t> out, std::string_view band, const ColorTable& table) {
  convert_chunk_u8(chunk, out, band, table);
}

void color_chunk_f16_to_u8(size_t chunk, std::span<uint8_t> out, std::string_view band, const ColorTable& table) {
  convert_chunk_f16(chunk, out, band, table);
}

void color_chunk_f16_to_u16(size_t chunk, std::span<uint16_t> out, std::string_view band,
                            const ColorTable& table) {
  convert_chunk_f16(chunk, out, band, table);
}

RgbBand convert_band_u8(pool::ThreadPool& pool, const ColorTable& table, std::string_view band) {
  return convert_band(pool, table, band, ColorInput::kU8, color_chunk_u8_to_u8, color_chunk_u8_to_u16);
}

RgbBand convert_band_f16(pool::ThreadPool& pool, const ColorTable& table, std::string_view band) {
  return convert_band(pool, table, band, ColorInput::kF16, color_chunk_f16_to_u8, color_chunk_f16_to_u16);
}

}  // namespace velumora::exporting
