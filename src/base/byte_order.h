// Unsigned integers of fixed byte order at a position in a byte buffer: the
// one place that assembles bytes into numbers for the readers of stored
// formats (JPEG segments, EXIF's TIFF header, ICC profiles, font tables).
// Pure and thread-safe. The caller checks that the bytes are there: each
// function reads bytes[at .. at + width) with no bounds check of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velumora {

constexpr uint16_t be16_at(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>((uint16_t{bytes[at]} << 8) | bytes[at + 1]);
}

constexpr uint32_t be32_at(std::span<const uint8_t> bytes, size_t at) {
  return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) |
         bytes[at + 3];
}

constexpr uint16_t le16_at(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | (uint16_t{bytes[at + 1]} << 8));
}

constexpr uint32_t le32_at(std::span<const uint8_t> bytes, size_t at) {
  return bytes[at] | (uint32_t{bytes[at + 1]} << 8) | (uint32_t{bytes[at + 2]} << 16) |
         (uint32_t{bytes[at + 3]} << 24);
}

}  // namespace velumora
