#include "export/jpeg.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "export/jpeg/lanes.h"
#include "export/jpeg/tables.h"
#include "export/vector_path.h"

namespace velumora::exporting {
namespace {

constexpr uint64_t kMcuColumns = 8;  // pixels of one MCU across
// Runs of a few MCU rows each: a worker slowed by other work on its
// processor then holds up the band's end by one short run at most.
constexpr size_t kRunsPerWorker = 16;
constexpr uint8_t kMarkerPrefix = 0xFF;
constexpr uint8_t kRst0 = 0xD0;  // T.81 B.1.1.3: RST0 to RST7
constexpr uint64_t kRestartMarkerCount = 8;
constexpr size_t kMinRunOutput = 1024;
// The most one MCU can write: per block a DC code with 11 extra bits and 63
// AC codes of at most 16 + 10 bits, every byte possibly stuffed; then the
// padding byte and a marker. Rounded up.
constexpr size_t kMcuRoom = 3 * 2 * ((27 + 63 * 26 + 16 + 7) / 8) + 2 * 2 + 2 + 64;
// Gathers take 32-bit offsets from an MCU's first row.
constexpr ptrdiff_t kMaxGatherSpan = ptrdiff_t{1} << 30;

// --- quantisation tables (T.81 K.1, K.2 scaled by the quality) -----------

QuantTable scale_quant_table(const BaseQuantTable& base, double scale) {
  QuantTable table{};
  for (size_t i = 0; i < kBlockSize; ++i) {
    const double entry = std::floor((base[i] * scale + 50.0) / 100.0);
    table[i] = static_cast<uint8_t>(std::clamp(entry, 1.0, 255.0));
  }
  return table;
}

// --- samples of an MCU ---------------------------------------------------

// The three blocks of one MCU in lanes, column by column: y[x] holds the
// eight rows of column x, each value rounded to single precision.
struct McuColumns {
  DoubleLanes y[8];
  DoubleLanes cb[8];
  DoubleLanes cr[8];
};

// The three blocks of one MCU. `rows` are the MCU's eight pixel rows and
// `columns` the byte offsets of its eight pixel columns, both already
// clamped to the image.
//
// Full-range BT.601 (T.871 §7) with the level shift of T.81 A.3.1 folded
// into Y; each product and sum in double, grouped as written, each result
// rounded to single precision.
template <LaneIsa kIsa>
void fill_mcu(const uint8_t* const (&rows)[8], const size_t (&columns)[8], bool gather, McuColumns& blocks) {
  constexpr bool kAvx2 = kIsa != LaneIsa::kPortable;
  Int32Lanes row_offsets{};
  if constexpr (kAvx2) {
    for (size_t r = 0; r < 8; ++r) row_offsets[r] = static_cast<int32_t>(rows[r] - rows[0]);
  }
  for (size_t x = 0; x < 8; ++x) {
    Int32Lanes red_bytes;
    Int32Lanes green_bytes;
    Int32Lanes blue_bytes;
    if (kAvx2 && gather) {
      Int32Lanes words;
      gather_words_avx2(rows[0] + columns[x], row_offsets, words);
      red_bytes = words & 0xFF;
      green_bytes = words >> 8 & 0xFF;
      blue_bytes = words >> 16 & 0xFF;
    } else {
      for (size_t r = 0; r < 8; ++r) {
        const uint8_t* pixel = rows[r] + columns[x];
        red_bytes[r] = pixel[0];
        green_bytes[r] = pixel[1];
        blue_bytes[r] = pixel[2];
      }
    }
    DoubleLanes red;
    DoubleLanes green;
    DoubleLanes blue;
    widen<kIsa>(red_bytes, red);
    widen<kIsa>(green_bytes, green);
    widen<kIsa>(blue_bytes, blue);
    blocks.y[x] = ((0.299 * red + 0.587 * green) + 0.114 * blue) - 128.0;
    blocks.cb[x] = (-0.168735892 * red - 0.331264108 * green) + 0.5 * blue;
    blocks.cr[x] = (0.5 * red - 0.418687589 * green) - 0.081312411 * blue;
    round_to_float<kIsa>(blocks.y[x]);
    round_to_float<kIsa>(blocks.cb[x]);
    round_to_float<kIsa>(blocks.cr[x]);
  }
}

// --- quantisation --------------------------------------------------------

// Quantised values in natural order, and which of them are not 0 as bits
// in zig-zag order (T.81 A.3.6): bit k stands for zig-zag position k.
struct QuantisedBlock {
  std::array<int32_t, kBlockSize> natural;
  uint64_t zigzag_nonzero;
};

// The divisors of a table in double, one vector per row of frequencies.
using WideDivisors = std::array<DoubleLanes, 8>;

void widen_divisors(const DivisorTable& divisors, WideDivisors& wide) {
  for (size_t v = 0; v < 8; ++v) load_widened(&divisors[v * 8], wide[v]);
}

// coefficient · divisor (two floats multiplied in double) rounded half
// away from zero. The product of two floats has at most 48 significant
// bits, so adding ±½ in double is exact and truncation then rounds as
// required. No saturation is needed: samples lie within ±128, an output of
// an AAN pass is at most 10.1 times its largest input (the sum of its
// coefficients' magnitudes), and a divisor is at most 1 / (s[7]² · 8) < 1.7,
// so |product| < 128 · 10.1² · 1.7 < 2^15.
constexpr Int64Lanes kSign = Int64Lanes{} + std::numeric_limits<int64_t>::min();
constexpr Int64Lanes kHalf = Int64Lanes{} + std::bit_cast<int64_t>(0.5);
constexpr Int32Lanes kColumnBits = {1, 2, 4, 8, 16, 32, 64, 128};

// The zig-zag bits of every set of non-zero values in row v (bits 8v to
// 8v + 7 of the natural mask): eight lookups instead of one step a value.
constexpr auto kZigzagBitsOfRow = [] {
  std::array<std::array<uint64_t, 256>, 8> table{};
  for (size_t v = 0; v < 8; ++v) {
    for (size_t bits = 0; bits < 256; ++bits) {
      for (size_t u = 0; u < 8; ++u) {
        if ((bits >> u & 1) != 0) table[v][bits] |= uint64_t{1} << kNaturalToZigzag[v * 8 + u];
      }
    }
  }
  return table;
}();

template <LaneIsa kIsa>
void quantise_block(const DoubleLanes (&coefficients)[8], const WideDivisors& divisors, QuantisedBlock& out) {
  uint64_t natural_nonzero = 0;
  for (size_t v = 0; v < 8; ++v) {
    const DoubleLanes x = coefficients[v] * divisors[v];
    const auto half = reinterpret_cast<DoubleLanes>((reinterpret_cast<Int64Lanes>(x) & kSign) | kHalf);
    const DoubleLanes rounded = x + half;
    const Int32Lanes q = __builtin_convertvector(rounded, Int32Lanes);
    std::memcpy(&out.natural[v * 8], &q, sizeof q);
    uint32_t row;
    if constexpr (kIsa != LaneIsa::kPortable) {
      row = nonzero_lanes_avx2(q);
    } else {
      const Int32Lanes bits = (q != 0) & kColumnBits;
      row = static_cast<uint32_t>(bits[0] | bits[1] | bits[2] | bits[3] | bits[4] | bits[5] | bits[6] | bits[7]);
    }
    natural_nonzero |= uint64_t{row} << (v * 8);
  }
  uint64_t zigzag = 0;
  for (size_t v = 0; v < 8; ++v) zigzag |= kZigzagBitsOfRow[v][natural_nonzero >> (v * 8) & 0xFF];
  out.zigzag_nonzero = zigzag;
}

// --- entropy coding (T.81 F.1.2) -----------------------------------------

// SSSS of T.81 Tables F.1 and F.2: the bit count of |v|.
uint32_t magnitude_size(int32_t v) {
  const uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  return static_cast<uint32_t>(std::bit_width(magnitude));
}

// T.81 F.1.2.1.1: the low `size` bits of v, or of v - 1 when v is negative.
uint32_t extra_bits(int32_t v, uint32_t size) {
  const uint32_t bits = static_cast<uint32_t>(v < 0 ? v - 1 : v);
  return bits & ((uint32_t{1} << size) - 1);
}

bool has_ff_byte(uint32_t word) {
  const uint32_t inverted = ~word;  // a 0xFF byte of word is a zero byte here
  return ((inverted - 0x01010101u) & ~inverted & 0x80808080u) != 0;
}

// Huffman codes with their extra bits, most significant bit first, with a
// 0x00 stuffed after every 0xFF byte (T.81 F.1.2.3). Bits pile up in a
// 64-bit accumulator and leave 32 at a time, as one 4-byte store unless one
// of the four bytes is 0xFF. The bytes go straight into `out`, grown ahead
// of the writing: the caller asks for room (reserve_room) before each MCU,
// and finish() cuts `out` to what was written.
class EntropyWriter {
 public:
  // Writes from the start of `out`, which first gets `room` bytes.
  EntropyWriter(std::vector<uint8_t>& out, size_t room) : out_(out) { out_.resize(room); }

  // At least `bytes` more may be written before the next call.
  void reserve_room(size_t bytes) {
    if (out_.size() - size_ < bytes) out_.resize(std::max(out_.size() * 2, size_ + bytes));
  }

  void finish() { out_.resize(size_); }

  void write_code(uint32_t entry, uint32_t extra, uint32_t extra_length) {
    const uint32_t length = code_length(entry) + extra_length;
    accumulator_ = accumulator_ << length | uint64_t{code_bits(entry)} << extra_length | extra;
    count_ += length;
    // Branch-free but for a full word holding a 0xFF byte: the word is
    // stored whether full or not (the room is reserved, and an unused store
    // is overwritten later) and kept only when full. A shift of count_ + 32
    // when not full stays below 64.
    const uint32_t full = count_ >= 32 ? 1 : 0;
    const auto word = static_cast<uint32_t>(accumulator_ >> ((count_ - 32) & 63));
    if ((full & static_cast<uint32_t>(has_ff_byte(word))) != 0) [[unlikely]] {
      count_ -= 32;
      write_word(word);
      return;
    }
    const uint32_t big_endian = __builtin_bswap32(word);
    std::memcpy(out_.data() + size_, &big_endian, 4);
    size_ += full * 4;
    count_ -= full * 32;
  }

  // Pads to a byte boundary with one-bits (T.81 F.1.2.3) and writes every
  // pending byte; the writer is then empty.
  void write_padding() {
    const uint32_t padding = (8 - count_ % 8) % 8;
    accumulator_ = accumulator_ << padding | ((uint64_t{1} << padding) - 1);
    count_ += padding;
    if (count_ >= 32) {
      count_ -= 32;
      write_word(static_cast<uint32_t>(accumulator_ >> count_));
    }
    while (count_ >= 8) {
      count_ -= 8;
      write_byte(static_cast<uint8_t>(accumulator_ >> count_));
    }
    accumulator_ = 0;
    count_ = 0;
  }

  // A marker is written as it stands, never stuffed.
  void write_marker(uint8_t code) {
    out_[size_++] = kMarkerPrefix;
    out_[size_++] = code;
  }

 private:
  void write_word(uint32_t word) {
    if (!has_ff_byte(word)) {
      const uint32_t big_endian = __builtin_bswap32(word);
      std::memcpy(out_.data() + size_, &big_endian, 4);
      size_ += 4;
      return;
    }
    for (int shift = 24; shift >= 0; shift -= 8) write_byte(static_cast<uint8_t>(word >> shift));
  }

  void write_byte(uint8_t byte) {
    out_[size_++] = byte;
    if (byte == 0xFF) out_[size_++] = 0x00;
  }

  std::vector<uint8_t>& out_;
  size_t size_ = 0;  // bytes written; out_.size() is the room
  uint64_t accumulator_ = 0;
  uint32_t count_ = 0;
};

// T.81 F.1.2.1 and F.1.2.2: the DC difference, then runs of zeros and
// non-zero values, then EOB unless the last value is at position 63.
void write_block(const QuantisedBlock& block, int32_t& predictor, const HuffmanCodeTable& dc,
                 const HuffmanCodeTable& ac, EntropyWriter& writer) {
  const int32_t diff = block.natural[0] - predictor;
  predictor = block.natural[0];
  const uint32_t dc_size = magnitude_size(diff);
  writer.write_code(dc[dc_size], extra_bits(diff, dc_size), dc_size);

  uint64_t remaining = block.zigzag_nonzero & ~uint64_t{1};
  uint32_t previous = 0;
  while (remaining != 0) {
    const auto k = static_cast<uint32_t>(std::countr_zero(remaining));
    remaining &= remaining - 1;
    uint32_t run = k - previous - 1;
    for (; run >= 16; run -= 16) writer.write_code(ac[kZeroRun16], 0, 0);
    const int32_t v = block.natural[kZigzagToNatural[k]];
    const uint32_t size = magnitude_size(v);
    writer.write_code(ac[run * 16 + size], extra_bits(v, size), size);
    previous = k;
  }
  if (previous != kBlockSize - 1) writer.write_code(ac[kEndOfBlock], 0, 0);
}

// --- one run of MCU rows -------------------------------------------------

struct RunTables {
  WideDivisors luminance;
  WideDivisors chrominance;
  const HuffmanCodeTables& codes;
};

void make_run_tables(double quality, RunTables& tables) {
  const JpegQuantTables quant = jpeg_quant_tables(quality);
  widen_divisors(jpeg_divisors(quant.luminance), tables.luminance);
  widen_divisors(jpeg_divisors(quant.chrominance), tables.chrominance);
}

// One MCU row: every MCU's Y, Cb and Cr blocks with the predictors zeroed
// at the row's start, the padding, and the restart marker of image MCU row
// `image_row` unless it is the image's last.
template <LaneIsa kIsa>
void write_mcu_row(const JpegBand& band, const uint8_t* const (&rows)[8], uint64_t image_row,
                   const RunTables& tables, EntropyWriter& writer) {
  const uint64_t mcus = (band.width + kMcuColumns - 1) / kMcuColumns;
  int32_t predictors[3] = {0, 0, 0};
  McuColumns blocks;
  DoubleLanes coefficients[8];
  QuantisedBlock quantised;
  const uint8_t* band_end = band.pixels.data() + band.pixels.size();
  for (uint64_t c = 0; c < mcus; ++c) {
    writer.reserve_room(kMcuRoom);
    size_t columns[8];
    for (size_t x = 0; x < 8; ++x) columns[x] = std::min<uint64_t>(c * kMcuColumns + x, band.width - 1) * 3;
    // A gather reads four bytes a pixel: never past the band's last byte.
    const bool gather =
        kIsa != LaneIsa::kPortable && rows[7] + columns[7] + 4 <= band_end && rows[7] - rows[0] < kMaxGatherSpan;
    fill_mcu<kIsa>(rows, columns, gather, blocks);

    forward_dct_columns<kIsa>(blocks.y, coefficients);
    quantise_block<kIsa>(coefficients, tables.luminance, quantised);
    write_block(quantised, predictors[0], tables.codes.dc_luminance, tables.codes.ac_luminance, writer);
    forward_dct_columns<kIsa>(blocks.cb, coefficients);
    quantise_block<kIsa>(coefficients, tables.chrominance, quantised);
    write_block(quantised, predictors[1], tables.codes.dc_chrominance, tables.codes.ac_chrominance, writer);
    forward_dct_columns<kIsa>(blocks.cr, coefficients);
    quantise_block<kIsa>(coefficients, tables.chrominance, quantised);
    write_block(quantised, predictors[2], tables.codes.dc_chrominance, tables.codes.ac_chrominance, writer);
  }
  writer.reserve_room(kMcuRoom);
  writer.write_padding();
  if (image_row + 1 < band.total_mcu_rows) {
    writer.write_marker(static_cast<uint8_t>(kRst0 + image_row % kRestartMarkerCount));
  }
}

bool holds_pixels(std::span<const uint8_t> pixels, uint64_t width, uint64_t rows) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  if (width == 0 || rows == 0 || width > kMax / 3 || rows > kMax / (width * 3)) return false;
  return pixels.size() >= width * rows * 3;
}

}  // namespace

JpegQuantTables jpeg_quant_tables(double quality) {
  // q = quality · 100 rounded half away from zero, within 1 to 100 (a NaN
  // quality, refused at open, would count as 1).
  double q = std::round(quality * 100.0);
  if (!(q >= 1.0)) q = 1.0;
  q = std::min(q, 100.0);
  const double scale = q < 50.0 ? 5000.0 / q : 200.0 - 2.0 * q;
  return {scale_quant_table(kLuminanceBaseTable, scale), scale_quant_table(kChrominanceBaseTable, scale)};
}

namespace {

// The rows of one run; inlined whole (flatten) into one function per vector
// path, so that the sample fill, transform, quantisation and entropy coding
// are compiled for that path's target. kIsa: the target's data movement
// and conversions of lanes.h.
template <LaneIsa kIsa>
inline std::vector<uint8_t> encode_rows(const JpegBand& band, uint64_t rows_per_run, uint64_t first_row) {
  const uint64_t band_mcu_rows = (band.rows + kMcuRows - 1) / kMcuRows;
  if (first_row >= band_mcu_rows || rows_per_run == 0) return {};
  const uint64_t last_row = first_row + std::min(rows_per_run, band_mcu_rows - first_row);  // past the end
  const uint64_t first_pixel_row = first_row * kMcuRows;
  const uint64_t end_pixel_row = std::min(band.rows, last_row * kMcuRows);
  const uint64_t run_height = end_pixel_row - first_pixel_row;
  const size_t stride = band.width * 3;

  // A first guess of one byte per 16 samples; the writer grows it.
  std::vector<uint8_t> out;
  EntropyWriter writer(out, std::max<size_t>(kMinRunOutput, 3 * band.width * run_height / 16));
  RunTables tables{.luminance = {}, .chrominance = {}, .codes = huffman_code_tables()};
  make_run_tables(band.quality, tables);
  const uint64_t mcu_rows = (run_height + kMcuRows - 1) / kMcuRows;
  for (uint64_t m = 0; m < mcu_rows; ++m) {
    // Rows past the band's last repeat it (T.81 A.2.4 leaves the padding to
    // the encoder).
    const uint8_t* rows[8];
    for (uint64_t r = 0; r < 8; ++r) {
      const uint64_t run_row = std::min(m * kMcuRows + r, run_height - 1);
      rows[r] = band.pixels.data() + (first_pixel_row + run_row) * stride;
    }
    write_mcu_row<kIsa>(band, rows, band.first_mcu_row + first_row + m, tables, writer);
  }
  writer.finish();
  return out;
}

[[gnu::flatten]] std::vector<uint8_t> encode_rows_scalar(const JpegBand& band, uint64_t rows_per_run,
                                                         uint64_t first_row) {
  return encode_rows<LaneIsa::kPortable>(band, rows_per_run, first_row);
}

[[gnu::target("avx2"), gnu::flatten]] std::vector<uint8_t> encode_rows_avx2(const JpegBand& band,
                                                                           uint64_t rows_per_run,
                                                                           uint64_t first_row) {
  return encode_rows<LaneIsa::kAvx2>(band, rows_per_run, first_row);
}

[[gnu::target("avx512f,avx512vl,avx512dq,avx512bw"), gnu::flatten]] std::vector<uint8_t> encode_rows_avx512(
    const JpegBand& band, uint64_t rows_per_run, uint64_t first_row) {
  return encode_rows<LaneIsa::kAvx512>(band, rows_per_run, first_row);
}

}  // namespace

std::vector<uint8_t> encode_jpeg_rows(const JpegBand& band, uint64_t rows_per_run, uint64_t first_row) {
  switch (vector_path()) {
    case VectorPath::kAvx512:
      return encode_rows_avx512(band, rows_per_run, first_row);
    case VectorPath::kAvx2:
      return encode_rows_avx2(band, rows_per_run, first_row);
    case VectorPath::kScalar:
      break;
  }
  return encode_rows_scalar(band, rows_per_run, first_row);
}



std::vector<uint8_t> encode_jpeg_band(pool::ThreadPool& pool, const RgbBand& band, uint64_t width, uint64_t rows,
                                      double quality, uint64_t first_mcu_row, uint64_t total_mcu_rows) {
  if (band.bits != 8 || !holds_pixels(band.samples8, width, rows)) return {};
  const JpegBand params{band.samples8, width, rows, quality, first_mcu_row, total_mcu_rows};

  // kRunsPerWorker runs per worker; a run is whole MCU rows, so the split
  // changes no byte.
  const uint64_t mcu_rows = (rows + kMcuRows - 1) / kMcuRows;
  const uint64_t workers = std::max<size_t>(pool.size(), 1);
  const uint64_t runs_wanted = kRunsPerWorker * workers;
  const uint64_t per_run = std::max<uint64_t>(1, (mcu_rows + runs_wanted - 1) / runs_wanted);
  const uint64_t runs = (mcu_rows + per_run - 1) / per_run;
  std::vector<std::vector<uint8_t>> pieces =
      pool.map_n(runs, [&](size_t i) { return encode_jpeg_rows(params, per_run, i * per_run); });

  size_t total = 0;
  for (const auto& piece : pieces) total += piece.size();
  std::vector<uint8_t> out;
  out.reserve(total);
  for (const auto& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

}  // namespace velumora::exporting
