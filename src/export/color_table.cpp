/*
 * Checks an op "color" body against the exact length its input and bits require, then copies the
 * matrix, the decode table and the encode table out of it in that order into a fresh ColorTable,
 * handed out as a shared const table. Each copy takes the bytes as they stand, so the values read
 * right only on a little-endian host, which the assertion requires.
 */
#include "export/color_table.h"

#include <bit>
#include <cstring>

namespace velumora::exporting {
namespace {

static_assert(std::endian::native == std::endian::little, "the body is little-endian, copied as it stands");

template <class T>
std::vector<T> copy_out(std::string_view body, size_t offset, size_t count) {
  std::vector<T> values(count);
  std::memcpy(values.data(), body.data() + offset, count * sizeof(T));
  return values;
}

}  // namespace

size_t color_body_length(ColorInput input, unsigned bits) {
  if (bits != 8 && bits != 16) return 0;
  const size_t decode_bytes = input == ColorInput::kU8 ? 256 * sizeof(double) : 65536 * sizeof(float);
  // Worked lengths: kU8 with 8 bits is 72 + 2048 + 65537 = 67657 bytes; kF16 with 16 bits is 72 +
  // 262144 + 131074 = 393290 bytes.
  return kMatrixBytes + decode_bytes + bits / 8 * kEncodeEntries;
}

std::optional<std::shared_ptr<const ColorTable>> parse_color_table(ColorInput input, unsigned bits, bool same,
                                                                   std::string_view body) {
  const size_t length = color_body_length(input, bits);
  // A length of 0 marks bits other than 8 or 16, so even an empty body is refused for them.
  if (length == 0 || body.size() != length) return std::nullopt;
  auto table = std::make_shared<ColorTable>();
  table->input = input;
  table->bits = static_cast<uint8_t>(bits);
  table->same = same;
  std::memcpy(table->matrix.data(), body.data(), kMatrixBytes);
  size_t offset = kMatrixBytes;
  if (input == ColorInput::kU8) {
    table->decode_u8 = copy_out<double>(body, offset, 256);
    offset += 256 * sizeof(double);
  } else {
    table->decode_f16 = copy_out<float>(body, offset, 65536);
    offset += 65536 * sizeof(float);
  }
  if (bits == 8) {
    table->encode8 = copy_out<uint8_t>(body, offset, kEncodeEntries);
  } else {
    table->encode16 = copy_out<uint16_t>(body, offset, kEncodeEntries);
  }
  return std::shared_ptr<const ColorTable>(std::move(table));
}

}  // namespace velumora::exporting
