#include "export/color.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "export/vector_path.h"

namespace velumora::exporting {
namespace {

constexpr size_t kDecodeU8Entries = 256;
constexpr size_t kDecodeF16Entries = 65536;
constexpr size_t kLastEncodeIndex = kEncodeEntries - 1;
// √v · kRootScale lands on 0 to 65,536 for v in [0, 1].
constexpr double kRootScale = 65536.0;
static_assert(kRootScale == kLastEncodeIndex);

const uint8_t* bytes_of(std::string_view band) { return reinterpret_cast<const uint8_t*>(band.data()); }

uint16_t half_code(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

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

// --- the AVX2 full conversion ---------------------------------------------
// Four pixels at a time, each step the scalar operation on four lanes in the
// scalar order: products rounded, then (p0 + p1) + p2, then √ (correctly
// rounded on every target), · 65,536 (exact) and + 0.5; no fused
// multiply-add (the target has none enabled). It therefore gives the
// samples of write_full_conversion for every input, NaN and infinities
// included. Used on the AVX2 and AVX-512 paths.

constexpr size_t kVectorPixels = 4;

// The masked forms with a zero source: the plain ones start from an
// undefined register, which GCC 12 reports as uninitialised.
[[gnu::target("avx2")]] inline __m128 gather_floats_avx2(const float* table, __m256i indices) {
  const __m128 all = _mm_castsi128_ps(_mm_set1_epi32(-1));
  return _mm256_mask_i64gather_ps(_mm_setzero_ps(), table, indices, all, 4);
}

// encode_index of four values at once.
[[gnu::target("avx2")]] inline __m128i encode_indices_avx2(__m256d v) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d positive = _mm256_cmp_pd(v, zero, _CMP_GT_OQ);  // false for NaN
  const __m256d at_least_one = _mm256_cmp_pd(v, _mm256_set1_pd(1.0), _CMP_GE_OQ);
  __m256d t = _mm256_add_pd(_mm256_mul_pd(_mm256_sqrt_pd(v), _mm256_set1_pd(kRootScale)), _mm256_set1_pd(0.5));
  t = _mm256_blendv_pd(zero, t, positive);
  t = _mm256_blendv_pd(t, _mm256_set1_pd(kRootScale), at_least_one);
  return _mm256_cvttpd_epi32(t);
}

// The matrix and encode steps of four pixels whose decoded channels are
// red, green and blue; writes their 12 samples to `out`.
template <class Sample>
[[gnu::target("avx2")]] inline void write_four_conversions_avx2(__m256d red, __m256d green, __m256d blue,
                                                                 const __m256d (&m)[9], const Sample* encode,
                                                                 Sample* out) {
  __m128i index[3];
  for (size_t k = 0; k < 3; ++k) {
    const __m256d sum = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m[3 * k], red), _mm256_mul_pd(m[3 * k + 1], green)),
                                      _mm256_mul_pd(m[3 * k + 2], blue));
    index[k] = encode_indices_avx2(sum);
  }
  // Looked up in registers, then stored at once: the output is fresh memory.
  // The indices go through memory: twelve loads are cheaper than twelve
  // lane extractions.
  alignas(16) uint32_t at[3][kVectorPixels];
  for (size_t k = 0; k < 3; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(at[k]), index[k]);
  const Sample samples[kVectorPixels * kSamplesPerPixel] = {
      encode[at[0][0]], encode[at[1][0]], encode[at[2][0]], encode[at[0][1]], encode[at[1][1]], encode[at[2][1]],
      encode[at[0][2]], encode[at[1][2]], encode[at[2][2]], encode[at[0][3]], encode[at[1][3]], encode[at[2][3]]};
  std::memcpy(out, samples, sizeof samples);
}

template <class Sample>
[[gnu::target("avx2")]] void convert_full_u8_avx2(const uint8_t* in, size_t pixels, const ColorTable& table,
                                                   Sample* out) {
  const double* decode = table.decode_u8.data();
  const Sample* encode = encode_table<Sample>(table).data();
  __m256d m[9];
  for (size_t i = 0; i < 9; ++i) m[i] = _mm256_set1_pd(table.matrix[i]);
  size_t i = 0;
  for (; i + kVectorPixels <= pixels; i += kVectorPixels, in += kVectorPixels * kU8PixelBytes, out += 12) {
    // Plain loads: twelve of them outrun three gathers here.
    const __m256d red = _mm256_setr_pd(decode[in[0]], decode[in[4]], decode[in[8]], decode[in[12]]);
    const __m256d green = _mm256_setr_pd(decode[in[1]], decode[in[5]], decode[in[9]], decode[in[13]]);
    const __m256d blue = _mm256_setr_pd(decode[in[2]], decode[in[6]], decode[in[10]], decode[in[14]]);
    write_four_conversions_avx2<Sample>(red, green, blue, m, encode, out);
  }
  for (; i < pixels; ++i, in += kU8PixelBytes, out += kSamplesPerPixel) {
    write_full_conversion<Sample>({decode[in[0]], decode[in[1]], decode[in[2]]}, table, encode, out);
  }
}

template <class Sample>
[[gnu::target("avx2")]] void convert_full_f16_avx2(const uint8_t* in, size_t pixels, const ColorTable& table,
                                                    Sample* out) {
  const float* decode = table.decode_f16.data();
  const Sample* encode = encode_table<Sample>(table).data();
  __m256d m[9];
  for (size_t i = 0; i < 9; ++i) m[i] = _mm256_set1_pd(table.matrix[i]);
  const __m256i low_half = _mm256_set1_epi64x(0xFFFF);
  size_t i = 0;
  for (; i + kVectorPixels <= pixels; i += kVectorPixels, in += kVectorPixels * kF16PixelBytes, out += 12) {
    const __m256i codes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));  // one pixel a 64-bit lane
    const __m128 red = gather_floats_avx2(decode, _mm256_and_si256(codes, low_half));
    const __m128 green = gather_floats_avx2(decode, _mm256_and_si256(_mm256_srli_epi64(codes, 16), low_half));
    const __m128 blue = gather_floats_avx2(decode, _mm256_and_si256(_mm256_srli_epi64(codes, 32), low_half));
    write_four_conversions_avx2<Sample>(_mm256_cvtps_pd(red), _mm256_cvtps_pd(green), _mm256_cvtps_pd(blue), m,
                                        encode, out);
  }
  for (; i < pixels; ++i, in += kF16PixelBytes, out += kSamplesPerPixel) {
    const uint8_t* p = in;
    write_full_conversion<Sample>({decode[half_code(p)], decode[half_code(p + 2)], decode[half_code(p + 4)]},
                                  table, encode, out);
  }
}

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
  if (vector_path() != VectorPath::kScalar) {
    convert_full_u8_avx2(in, pixels, table, o);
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
  if (vector_path() != VectorPath::kScalar) {
    convert_full_f16_avx2(bytes_of(band) + first * kF16PixelBytes, pixels, table, o);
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

// Steps shared by both converters: one output (`spare` when it has the
// right size, else a zero-filled one), chunks of kChunkPixels converted in
// parallel, each into its own range (and, in a fresh output, each the
// first to touch its pages). The chunks cover every sample.
template <class Sample>
SampleBuffer<Sample> convert_chunks(pool::ThreadPool& pool, const ColorTable& table, std::string_view band,
                                    size_t pixels, Kernel<Sample> kernel, SampleBuffer<Sample> spare) {
  SampleBuffer<Sample> out = std::move(spare);
  if (out.size() != pixels * kSamplesPerPixel) {
    out = SampleBuffer<Sample>();  // released before the new one is taken
    out = SampleBuffer<Sample>(pixels * kSamplesPerPixel);
  }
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
                     Kernel<uint8_t> to_u8, Kernel<uint16_t> to_u16, RgbBand spare) {
  if (!is_whole_table(table, input)) return RgbBand{};
  const size_t pixels = band.size() / (input == ColorInput::kU8 ? kU8PixelBytes : kF16PixelBytes);
  RgbBand result;
  result.bits = table.bits;
  if (table.bits == 16) {
    spare.samples8 = SampleBuffer<uint8_t>();  // the other width is of no use
    result.samples16 = convert_chunks(pool, table, band, pixels, to_u16, std::move(spare.samples16));
  } else {
    spare.samples16 = SampleBuffer<uint16_t>();
    result.samples8 = convert_chunks(pool, table, band, pixels, to_u8, std::move(spare.samples8));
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

RgbBand convert_band_u8(pool::ThreadPool& pool, const ColorTable& table, std::string_view band, RgbBand spare) {
  return convert_band(pool, table, band, ColorInput::kU8, color_chunk_u8_to_u8, color_chunk_u8_to_u16,
                      std::move(spare));
}

RgbBand convert_band_f16(pool::ThreadPool& pool, const ColorTable& table, std::string_view band, RgbBand spare) {
  return convert_band(pool, table, band, ColorInput::kF16, color_chunk_f16_to_u8, color_chunk_f16_to_u16,
                      std::move(spare));
}

}  // namespace velumora::exporting
