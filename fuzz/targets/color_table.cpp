// The op "color" body and a band converted through the table it gives.
// Byte 0 chooses the input (u8 or f16), the bits (8 or 16, or another
// value) and "same"; the table is built from the rest, repeated to the
// exact length when short (the body as given is tried first), and the last
// bytes of the input are converted as a band.
#include "fuzz_support.h"
#include "export/color.h"
#include "export/color_table.h"
#include "pool/thread_pool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velumora::exporting;
  if (size < 1) return 0;
  static velumora::pool::ThreadPool pool(2);
  const ColorInput input = (data[0] & 1) ? ColorInput::kF16 : ColorInput::kU8;
  const unsigned bits = (data[0] & 6) == 0 ? 8 : (data[0] & 6) == 2 ? 16 : (data[0] & 6) == 4 ? 0 : 12;
  const bool same = (data[0] & 8) != 0;
  const std::string_view rest = fuzz::as_text(data + 1, size - 1);
  auto table = parse_color_table(input, bits, same, rest);
  const size_t length = color_body_length(input, bits);
  if (!table && length != 0 && !rest.empty()) {
    std::string body(length, '\0');
    for (size_t i = 0; i < length; ++i) body[i] = rest[i % rest.size()];
    table = parse_color_table(input, bits, same, body);
    if (!table) abort();
  }
  if (!table) return 0;
  const std::string_view band = rest.substr(rest.size() > 512 ? rest.size() - 512 : 0);
  const RgbBand converted = input == ColorInput::kU8 ? convert_band_u8(pool, **table, band)
                                                     : convert_band_f16(pool, **table, band);
  const size_t pixels = band.size() / (input == ColorInput::kU8 ? 4 : 8);
  if (converted.sample_count() != 3 * pixels) abort();
  return 0;
}
