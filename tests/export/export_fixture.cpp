/*
 * Shared helpers for the export encoder tests: a cache of thread pools by worker count, a xorshift
 * generator, synthetic RGB and RGBA images, colour-table bodies and tables, band builders and
 * readers, and '0'/'1' text of entropy-coded bits and Huffman codes. The image and alpha
 * generators draw only from a Noise seeded by the caller, so a given seed gives the same bytes on
 * every run. samples_of widens either band width to uint16_t so tests can compare both alike.
 */
#include "export/export_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "export/jpeg/tables.h"

namespace velumora::test {

// The map and its lock are function statics. Each worker count gets one pool, built on first
// request and kept at the same address until the process exits; the lock serializes callers.
pool::ThreadPool& test_pool(size_t workers) {
  static std::mutex mutex;
  static std::map<size_t, std::unique_ptr<pool::ThreadPool>> pools;
  std::lock_guard lock(mutex);
  auto& slot = pools[workers];
  if (!slot) slot = std::make_unique<pool::ThreadPool>(workers);
  return *slot;
}

uint64_t Noise::next() {
  // Xorshift step with shifts 13, 7 and 17; the returned value is the new state.
  state_ ^= state_ << 13;
  state_ ^= state_ >> 7;
  state_ ^= state_ << 17;
  return state_;
}

std::vector<uint8_t> photo_like_rgb(size_t width, size_t height, uint64_t seed) {
  Noise noise(seed);
  std::vector<uint8_t> rgb(width * height * 3);
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      // A width or height of 1 would divide by zero, so that axis is fixed at 0.
      const double fx = width > 1 ? static_cast<double>(x) / static_cast<double>(width - 1) : 0.0;
      const double fy = height > 1 ? static_cast<double>(y) / static_cast<double>(height - 1) : 0.0;
      const bool inside_square = fx > 0.3 && fx < 0.6 && fy > 0.2 && fy < 0.5;
      const double wave = 40.0 * std::sin(fx * 9.0 + fy * 4.0);
      const double base[3] = {40.0 + 150.0 * fx + wave, 60.0 + 120.0 * fy - wave, 200.0 - 120.0 * fx * fy};
      for (size_t k = 0; k < 3; ++k) {
        // byte() % 9 − 4 adds noise in −4..+4. It is drawn even inside the square, so the noise of
        // later pixels does not depend on the square.
        double v = base[k] + static_cast<double>(noise.byte() % 9) - 4.0;
        // The square is flat (230, 30, 30), giving hard edges against the gradient.
        if (inside_square) v = k == 0 ? 230.0 : 30.0;
        // Clamping before the cast makes out-of-range values saturate instead of wrapping.
        rgb[(y * width + x) * 3 + k] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
      }
    }
  }
  return rgb;
}

std::string rgba_of(std::span<const uint8_t> rgb, uint64_t seed) {
  Noise noise(seed);
  // One or two trailing bytes of `rgb` make no pixel and are dropped.
  std::string rgba(rgb.size() / 3 * 4, '\0');
  for (size_t i = 0; i < rgb.size() / 3; ++i) {
    std::memcpy(&rgba[4 * i], &rgb[3 * i], 3);
    rgba[4 * i + 3] = static_cast<char>(noise.byte());
  }
  return rgba;
}

std::string color_body(const double (&matrix)[9], std::span<const uint8_t> decode_bytes,
                       std::span<const uint8_t> encode_bytes) {
  // The nine doubles go first as raw host-order memory, then the decode and encode bytes as given.
  std::string body(sizeof matrix, '\0');
  std::memcpy(body.data(), matrix, sizeof matrix);
  body.append(reinterpret_cast<const char*>(decode_bytes.data()), decode_bytes.size());
  body.append(reinterpret_cast<const char*>(encode_bytes.data()), encode_bytes.size());
  return body;
}

std::shared_ptr<const exporting::ColorTable> identity_u8_table(unsigned bits) {
  using exporting::ColorInput;
  // The body is zeros of the length the parser expects. With `same` set, the U8 path copies the
  // bytes, and the U8 identity test shows that the matrix and encode table do not change that.
  const std::string zeros(exporting::color_body_length(ColorInput::kU8, bits), '\0');
  const auto table = exporting::parse_color_table(ColorInput::kU8, bits, true, zeros);
  if (!table) throw std::logic_error("identity table refused");
  return *table;
}

exporting::RgbBand band8(std::span<const uint8_t> samples) {
  exporting::RgbBand band;
  band.samples8 = SampleBuffer<uint8_t>::copy_of(samples);
  return band;
}

exporting::RgbBand band16(std::span<const uint16_t> samples) {
  exporting::RgbBand band;
  band.bits = 16;
  band.samples16 = SampleBuffer<uint16_t>::copy_of(samples);
  return band;
}

exporting::RgbBand copy_band(const exporting::RgbBand& band) {
  // Dispatches on bits: 16 copies the 16-bit samples, and any other value copies the 8-bit ones.
  return band.bits == 16 ? band16(band.samples16) : band8(band.samples8);
}

std::vector<uint16_t> samples_of(const exporting::RgbBand& band) {
  if (band.bits == 16) return {band.samples16.begin(), band.samples16.end()};
  return {band.samples8.begin(), band.samples8.end()};
}

std::string entropy_bits(std::span<const uint8_t> bytes) {
  std::string bits;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // 0xFF then 0x00 is a stuffed data byte: its eight 1 bits are kept and the 0x00 is skipped.
    // 0xFF then any other byte is a marker, and both are skipped. A final 0xFF is kept as data.
    // For FF 00 4A the text is 11111111 then 01001010.
    if (bytes[i] == 0xFF) {
      if (i + 1 < bytes.size() && bytes[i + 1] != 0x00) {  // a marker
        ++i;
        continue;
      }
    }
    for (int b = 7; b >= 0; --b) bits.push_back((bytes[i] >> b & 1) ? '1' : '0');
    if (bytes[i] == 0xFF) ++i;  // the stuffed 0x00
  }
  return bits;
}

std::string code_text(uint32_t entry) {
  std::string bits;
  const uint32_t length = exporting::code_length(entry);
  // Emits code_length(entry) bits of code_bits(entry), most significant first; a length of 0 gives
  // an empty string.
  for (uint32_t b = length; b-- > 0;) bits.push_back((exporting::code_bits(entry) >> b & 1) ? '1' : '0');
  return bits;
}

}  // namespace velumora::test
