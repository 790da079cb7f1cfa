// Shared fixtures of the export encoder tests: pools of several sizes,
// deterministic test images, colour tables, and a reader of entropy-coded
// bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "export/color.h"
#include "export/color_table.h"
#include "pool/thread_pool.h"

namespace velumora::test {

// The pool sizes every encoder is run on: its bytes must not change.
inline constexpr size_t kPoolSizes[] = {1, 2, 16};

// A pool of `workers` threads, made once per process.
pool::ThreadPool& test_pool(size_t workers);

// A deterministic pseudo-random generator (xorshift), for reproducible
// fixtures.
class Noise {
 public:
  explicit Noise(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next();
  uint8_t byte() { return static_cast<uint8_t>(next() >> 56); }

 private:
  uint64_t state_;
};

// Packed RGB, 3 bytes a pixel: smooth gradients, a few hard edges and some
// noise, so that JPEG blocks see DC changes, long zero runs and busy blocks.
std::vector<uint8_t> photo_like_rgb(size_t width, size_t height, uint64_t seed);

// RGBA pixels (4 bytes each) of `rgb`, with alpha bytes that must not
// matter.
std::string rgba_of(std::span<const uint8_t> rgb, uint64_t seed);

// The body of the op "color" for these pieces, laid out as the web
// application sends it.
std::string color_body(const double (&matrix)[9], std::span<const uint8_t> decode_bytes,
                       std::span<const uint8_t> encode_bytes);

// The identity table for U8 input: R, G, B bytes copied to 8-bit samples.
std::shared_ptr<const exporting::ColorTable> identity_u8_table(unsigned bits);

// Converted bands made straight from samples, and copies of them (bands
// are move-only).
exporting::RgbBand band8(std::span<const uint8_t> samples);
exporting::RgbBand band16(std::span<const uint16_t> samples);
exporting::RgbBand copy_band(const exporting::RgbBand& band);

// The samples of a band, 8-bit ones widened.
std::vector<uint16_t> samples_of(const exporting::RgbBand& band);

// The bits of entropy-coded data as '0'/'1' text, the stuffed 0x00 after
// each 0xFF dropped and markers (0xFF followed by anything else) kept out.
std::string entropy_bits(std::span<const uint8_t> bytes);

// The code of a Huffman table entry as '0'/'1' text.
std::string code_text(uint32_t entry);

}  // namespace velumora::test
