#include "export/band.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "export/assembly.h"
#include "export/band_spares.h"
#include "export/color.h"
#include "export/jpeg.h"
#include "export/registry.h"
#include "export/strips.h"
#include "pool/thread_pool.h"

namespace velumora::exporting {
namespace {

// What a band needs of its job, taken under the job's lock.
struct BandSnapshot {
  ExportFormat format;
  JobColor color;
};

Result<BandSnapshot, ExportError> take_snapshot(ExportRegistry& registry, std::string_view id) {
  auto found = lookup_job(registry, id);
  if (!found) return found.error();
  ExportJob& job = **found;
  std::lock_guard lock(job.mutex);
  if (auto writable = check_writable(job); !writable) return writable.error();
  if (!job.color) return ExportError::kState;
  return BandSnapshot{job.format, *job.color};
}

std::optional<uint64_t> image_width(const ExportFormat& format) {
  if (const auto* jpeg = std::get_if<JpegFormat>(&format)) return jpeg->width;
  if (const auto* tiff = std::get_if<TiffFormat>(&format)) return tiff->width;
  return std::nullopt;
}

// width × rows × pixel bytes, or none on overflow.
std::optional<uint64_t> band_size(uint64_t width, uint64_t rows, ColorInput input) {
  const uint64_t pixel = input == ColorInput::kF16 ? kF16PixelBytes : kU8PixelBytes;
  uint64_t pixels = 0;
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(width, rows, &pixels) || __builtin_mul_overflow(pixels, pixel, &bytes)) return std::nullopt;
  return bytes;
}

// Memory one band holds at its peak: its pixels, the converted samples
// and, twice, what they encode to (the strips and their joined copy, or the
// JPEG rows and the piece made of them), taken as at most 1.5 times the
// samples: LZW codes of at most 12 bits for at least one 8-bit sample.
uint64_t band_memory_bytes(uint64_t pixel_bytes, uint64_t sample_bytes) {
  return pixel_bytes + sample_bytes + 3 * sample_bytes;
}

// Where the band's pixels come from, checked before anything is read.
struct PixelSource {
  std::optional<uint64_t> slot;  // its index, or the body
};

Result<PixelSource, ExportError> check_pixel_source(const std::optional<BandSlot>& slot,
                                                    std::optional<uint64_t> declared, uint64_t size) {
  if (slot) {
    if (!slot->index || !slot->len || *slot->len != size) return ExportError::kBadRequest;
    return PixelSource{*slot->index};
  }
  if (declared && *declared != size) return ExportError::kBadRequest;
  return PixelSource{};
}

// The band's `size` pixel bytes from the slot or the body, read into a
// spare pixel buffer when the registry has one. The band's memory was
// taken from the budget before.
Result<std::string, ExportError> take_pixels(ExportRegistry& registry, const PixelSource& source, ByteSource& body,
                                             uint64_t size) {
  if (source.slot) {
    return read_slot(registry, *source.slot, size,
                     registry.band_spares.take_pixels(static_cast<size_t>(size), registry.current_stamp()));
  }
  std::string pixels = registry.band_spares.take_pixels(static_cast<size_t>(size), registry.current_stamp());
  if (auto read = body.read_into(size, pixels); !read) return body_error(read.error());
  if (pixels.size() < size) return ExportError::kBadRequest;
  return pixels;
}

// A converted band on loan from the spares: given back, with its share of
// the band's charge, when the loan ends, whichever way the op leaves.
class SpareBandLoan {
 public:
  SpareBandLoan(ExportRegistry& registry, RgbBand band, memory::MemoryCharge charge)
      : registry_(registry), charge_(std::move(charge)), band_(std::move(band)) {}
  SpareBandLoan(const SpareBandLoan&) = delete;
  SpareBandLoan& operator=(const SpareBandLoan&) = delete;
  ~SpareBandLoan() { registry_.band_spares.give_back(std::move(band_), registry_.current_stamp(), std::move(charge_)); }

  RgbBand& band() { return band_; }

 private:
  ExportRegistry& registry_;
  memory::MemoryCharge charge_;
  RgbBand band_;
};

// The band's piece and the op's reply.
struct EncodedBand {
  std::string piece;
  Json reply;
};

// TIFF strips or JPEG MCU rows of the converted band; the loan ends, and
// the band goes back to the spares, before the piece is joined.
Result<EncodedBand, ExportError> encode_band(pool::ThreadPool& pool, const ExportFormat& format,
                                             std::unique_ptr<SpareBandLoan> loan, uint64_t width, uint64_t y,
                                             uint64_t rows) {
  RgbBand& band = loan->band();
  if (const auto* tiff = std::get_if<TiffFormat>(&format)) {
    const auto strips = build_strips_in_place(pool, band, width, rows, tiff->rows_per_strip, tiff->lzw);
    loan.reset();
    StripReply stored = strip_lengths_reply(strips);
    return EncodedBand{std::move(stored.joined), std::move(stored.reply)};
  }
  const auto& jpeg = std::get<JpegFormat>(format);
  if (band.bits == 16) return ExportError::kState;
  const auto bytes = encode_jpeg_band(pool, band, width, rows, jpeg.quality, y / kMcuRows,
                                      (jpeg.height + kMcuRows - 1) / kMcuRows);
  loan.reset();
  return EncodedBand{std::string(bytes.begin(), bytes.end()), Json{{"bytes", uint64_t{bytes.size()}}}};
}

}  // namespace

Result<void, ExportError> check_band_rows(const ExportFormat& format, uint64_t y, uint64_t rows) {
  uint64_t unit = 0;
  uint64_t height = 0;
  if (const auto* jpeg = std::get_if<JpegFormat>(&format)) {
    unit = kMcuRows;
    height = jpeg->height;
  } else if (const auto* tiff = std::get_if<TiffFormat>(&format)) {
    unit = tiff->rows_per_strip;
    height = tiff->height;
  }
  uint64_t end = 0;
  if (unit == 0 || rows == 0 || __builtin_add_overflow(y, rows, &end) || end > height || y % unit != 0) {
    return ExportError::kBadRequest;
  }
  if (end != height && rows % unit != 0) return ExportError::kBadRequest;
  return {};
}

Result<std::string, ExportError> read_slot(ExportRegistry& registry, uint64_t index, uint64_t size,
                                           std::string spare) {
  SlotRegion region;
  {
    std::shared_lock lock(registry.slot_table_mutex);
    if (index >= registry.slot_table.size()) return ExportError::kBadRequest;
    region = registry.slot_table[static_cast<size_t>(index)];
  }
  if (region.length < size) return ExportError::kBadRequest;
  // One pass over the bytes, into the spare's memory when it is large enough.
  std::string pixels = std::move(spare);
  pixels.assign(reinterpret_cast<const char*>(region.address), static_cast<size_t>(size));
  return pixels;
}

StripReply strip_lengths_reply(const std::vector<std::vector<uint8_t>>& strips) {
  size_t total = 0;
  Json lengths = Json::array();
  for (const auto& strip : strips) {
    total += strip.size();
    lengths.push_back(static_cast<uint64_t>(strip.size()));
  }
  StripReply out;
  out.joined.reserve(total);
  for (const auto& strip : strips) out.joined.append(reinterpret_cast<const char*>(strip.data()), strip.size());
  out.reply = Json{{"strips", std::move(lengths)}};
  return out;
}

Result<Json, ExportError> band_op(ExportRegistry& registry, pool::ThreadPool& pool, const BandRequest& request,
                                  ByteSource& body) {
  auto snapshot = take_snapshot(registry, request.job);
  if (!snapshot) return snapshot.error();
  const ExportFormat& format = snapshot->format;
  if (auto fits = check_band_rows(format, request.y, request.rows); !fits) return fits.error();
  const uint64_t width = *image_width(format);  // a file job failed the row check
  const ColorInput input = snapshot->color.input;
  const auto size = band_size(width, request.rows, input);
  if (!size || *size > kMaxBandBytes) return ExportError::kTooLarge;

  const auto source = check_pixel_source(request.slot, body.declared_length(), *size);
  if (!source) return source.error();
  const ColorTable& table = *snapshot->color.table;
  const size_t samples = static_cast<size_t>(width * request.rows) * kSamplesPerPixel;
  const uint64_t sample_bytes = uint64_t{samples} * (table.bits == 16 ? 2 : 1);
  // Every buffer of the band is counted before the first is allocated; a
  // band that cannot have them in time is answered busy, the job untouched.
  auto charge = registry.memory->take(band_memory_bytes(*size, sample_bytes));
  if (!charge) return ExportError::kBusy;

  auto pixels = take_pixels(registry, *source, body, *size);
  if (!pixels) return pixels.error();

  // Converted into a spare band of this size when there is one; each
  // buffer given back takes its share of the band's charge along.
  BandSpares& spares = registry.band_spares;
  RgbBand spare = spares.take(table.bits, samples, registry.current_stamp());
  RgbBand band = input == ColorInput::kF16 ? convert_band_f16(pool, table, *pixels, std::move(spare))
                                           : convert_band_u8(pool, table, *pixels, std::move(spare));
  const uint64_t pixel_bytes = pixels->size();
  spares.give_back_pixels(std::move(*pixels), registry.current_stamp(), charge->split(pixel_bytes));
  auto loan = std::make_unique<SpareBandLoan>(registry, std::move(band), charge->split(sample_bytes));

  auto encoded = encode_band(pool, format, std::move(loan), width, request.y, request.rows);
  if (!encoded) return encoded.error();
  const uint64_t length = encoded->piece.size();
  if (auto kept = store_chunk(registry, request.job, request.seq, std::move(encoded->piece), charge->split(length));
      !kept) {
    return kept.error();
  }
  return std::move(encoded->reply);
}

}  // namespace velumora::exporting
