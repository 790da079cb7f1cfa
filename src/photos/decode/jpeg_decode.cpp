#include "photos/decode/jpeg_decode.h"

#include <csetjmp>
#include <cstdio>
#include <limits>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

namespace velumora::photos::decode {
namespace {

constexpr uint32_t kScaleDenominator = 8;
constexpr uint32_t kScaleNumerators[] = {1, 2, 4, 8};

// libjpeg's error manager, extended with the place to return to. libjpeg
// calls error_exit on a fatal error and expects it not to return; jumping
// back to decode_into is the documented way to recover (libjpeg.txt, "Error
// handling"). Only trivially destructible objects live between the setjmp
// and a longjmp, so no destructor is skipped.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  bool too_many_scans;
};

[[noreturn]] void exit_to_caller(j_common_ptr info) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  std::longjmp(errors->jump, 1);
}

// Warnings are not printed: a damaged file is the caller's concern.
void drop_message(j_common_ptr) {}

struct ScanLimit {
  jpeg_progress_mgr base;
  uint32_t max_scans;
};

// Called between passes and while a multi-scan file is absorbed; ends a
// file whose scan count passes the limit (a progressive file made of
// thousands of tiny scans costs a full pass over the coefficients each).
void check_scan_count(j_common_ptr info) {
  auto* decoder = reinterpret_cast<j_decompress_ptr>(info);
  auto* limit = reinterpret_cast<ScanLimit*>(info->progress);
  if (static_cast<uint32_t>(decoder->input_scan_number) > limit->max_scans) {
    reinterpret_cast<ErrorManager*>(info->err)->too_many_scans = true;
    exit_to_caller(info);
  }
}

// T.81 Figure A.6: the zig-zag index of each coefficient, in natural
// (row-major) order.
constexpr uint8_t kZigZagOfNatural[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    43, 44, 9,  11, 18, 24, 31, 40, 45, 53, 10, 19, 23, 32, 39, 46, 52, 54, 20, 22, 33, 38,
    41, 47, 51, 55, 21, 34, 37, 48, 50, 56, 59, 61, 35, 36, 49, 57, 58, 60, 62, 63};

// Rows (and columns) of coefficients that libjpeg's reduced inverse DCTs
// read (jidctred.c): the 1x1 the DC alone, the 2x2 rows 0, 1, 3, 5, 7,
// the 4x4 every row but 4.
bool idct_reads(int scaled_size, int index) {
  switch (scaled_size) {
    case 1:
      return index == 0;
    case 2:
      return index == 0 || index == 1 || index == 3 || index == 5 || index == 7;
    case 4:
      return index != 4;
    default:
      return true;
  }
}

// True when every coefficient that some component's inverse DCT reads has
// its last bit: libjpeg's coef_bits (the successive-approximation position
// of each zig-zag index, T.81 G.1.1.1, set as each scan starts) is 0 there.
bool needed_coefficients_final(j_decompress_ptr decoder) {
  for (int c = 0; c < decoder->num_components; ++c) {
    const int size = decoder->comp_info[c].DCT_scaled_size;
    for (int row = 0; row < 8; ++row) {
      for (int column = 0; column < 8; ++column) {
        if (!idct_reads(size, row) || !idct_reads(size, column)) continue;
        if (decoder->coef_bits[c][kZigZagOfNatural[row * 8 + column]] != 0) return false;
      }
    }
  }
  return true;
}

// Reads scans until one ends with every needed coefficient final, or the
// input ends (a truncated file then decodes with what it has, as a full
// decode would).
// The progress monitor is not called while input is consumed by hand, so
// the scan limit is checked here as well.
void consume_needed_scans(j_decompress_ptr decoder) {
  for (;;) {
    check_scan_count(reinterpret_cast<j_common_ptr>(decoder));
    const int status = jpeg_consume_input(decoder);
    if (status == JPEG_REACHED_EOI || status == JPEG_SUSPENDED) return;
    if (status == JPEG_SCAN_COMPLETED && needed_coefficients_final(decoder)) return;
  }
}

// The frame libjpeg has read, once jpeg_read_header got as far as the
// frame header.
JpegFrame frame_of(const jpeg_decompress_struct& decoder) {
  JpegFrame frame;
  frame.precision = static_cast<uint8_t>(decoder.data_precision);
  frame.height = static_cast<uint16_t>(decoder.image_height);
  frame.width = static_cast<uint16_t>(decoder.image_width);
  frame.components = static_cast<uint8_t>(decoder.num_components);
  return frame;
}

// jpeg_read_header alone, in a frame that holds nothing with a destructor.
bool read_header_into(ByteView bytes, JpegFrame& frame) {
  jpeg_decompress_struct decoder{};
  ErrorManager errors{};
  decoder.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = exit_to_caller;
  errors.base.output_message = drop_message;
  if (setjmp(errors.jump) != 0) {
    // The precision is refused after the frame header was read whole.
    const bool read = errors.base.msg_code == JERR_BAD_PRECISION && decoder.image_width > 0;
    if (read) frame = frame_of(decoder);
    jpeg_destroy_decompress(&decoder);
    return read;
  }
  jpeg_create_decompress(&decoder);
  jpeg_mem_src(&decoder, bytes.data(), static_cast<unsigned long>(bytes.size()));
  const bool read = jpeg_read_header(&decoder, TRUE) == JPEG_HEADER_OK;
  if (read) frame = frame_of(decoder);
  jpeg_destroy_decompress(&decoder);
  return read;
}

enum class DecodeStatus { kOk, kLibjpegError, kTooManyScans, kWrongComponents, kWrongSize };

// The whole decode, in a frame that holds nothing with a destructor.
DecodeStatus decode_into(ByteView bytes, const DctScale& scale, uint32_t channels, const DecodeLimits& limits,
                         uint8_t* out) {
  jpeg_decompress_struct decoder{};
  ErrorManager errors{};
  ScanLimit scan_limit{};
  decoder.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = exit_to_caller;
  errors.base.output_message = drop_message;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&decoder);
    return errors.too_many_scans ? DecodeStatus::kTooManyScans : DecodeStatus::kLibjpegError;
  }
  jpeg_create_decompress(&decoder);
  constexpr uint64_t kMaxLong = static_cast<uint64_t>(std::numeric_limits<long>::max());
  decoder.mem->max_memory_to_use = static_cast<long>(std::min(std::max<uint64_t>(limits.decoder_bytes, 1), kMaxLong));
  scan_limit.base.progress_monitor = check_scan_count;
  scan_limit.max_scans = limits.max_scans;
  decoder.progress = &scan_limit.base;
  jpeg_mem_src(&decoder, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&decoder, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&decoder);
    return DecodeStatus::kLibjpegError;
  }
  const bool grey = decoder.num_components == 1 && decoder.jpeg_color_space == JCS_GRAYSCALE;
  const bool rgb = decoder.num_components == 3 &&
                   (decoder.jpeg_color_space == JCS_YCbCr || decoder.jpeg_color_space == JCS_RGB);
  if ((channels == 1 && !grey) || (channels == 3 && !rgb) || (channels != 1 && channels != 3)) {
    jpeg_destroy_decompress(&decoder);
    return DecodeStatus::kWrongComponents;
  }
  decoder.out_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  decoder.scale_num = scale.numerator;
  decoder.scale_denom = kScaleDenominator;
  jpeg_calc_output_dimensions(&decoder);
  if (decoder.output_width != scale.width || decoder.output_height != scale.height ||
      decoder.output_components != static_cast<int>(channels)) {
    jpeg_destroy_decompress(&decoder);
    return DecodeStatus::kWrongSize;
  }
  // At 1/8 the luma inverse DCT reads the DC coefficient alone (chroma is
  // often scaled by its IDCT rather than upsampled, and reads a few more),
  // so a progressive file is read only until those coefficients are final;
  // the scans after them (the luma's last refinement is usually the largest)
  // are never decoded. The samples are those of a full decode at 1/8.
  const bool dc_only = decoder.progressive_mode && scale.numerator == 1;
  decoder.buffered_image = dc_only ? TRUE : FALSE;
  decoder.do_block_smoothing = FALSE;
  jpeg_start_decompress(&decoder);
  if (dc_only) {
    consume_needed_scans(&decoder);
    jpeg_start_output(&decoder, decoder.input_scan_number);
  }
  const size_t stride = size_t{scale.width} * channels;
  while (decoder.output_scanline < decoder.output_height) {
    JSAMPROW row = out + stride * decoder.output_scanline;
    jpeg_read_scanlines(&decoder, &row, 1);
  }
  // The rest of the file is not read: destroy tears the decoder down
  // wherever it stands.
  jpeg_destroy_decompress(&decoder);
  return DecodeStatus::kOk;
}

}  // namespace

uint32_t scaled_side(uint32_t numerator, uint32_t side) { return ((numerator * side - 1) >> 3) + 1; }

std::optional<JpegFrame> read_jpeg_header(ByteView bytes) {
  JpegFrame frame;
  if (!read_header_into(bytes, frame)) return std::nullopt;
  return frame;
}

DctScale choose_dct_scale(uint32_t width, uint32_t height, uint32_t target_width, uint32_t target_height) {
  DctScale chosen;
  for (const uint32_t c : kScaleNumerators) {
    const uint32_t d = scaled_side(c, width);
    const uint32_t e = scaled_side(c, height);
    if (c < 8 && (d < target_width || e < target_height)) continue;
    // The decoder's rule: either side reaching the wanted length suffices.
    uint32_t s = 8;
    for (const uint32_t candidate : {1u, 2u, 4u}) {
      if (scaled_side(candidate, width) >= d || scaled_side(candidate, height) >= e) {
        s = candidate;
        break;
      }
    }
    chosen = DctScale{s, scaled_side(s, width), scaled_side(s, height)};
    if (c < 8 && (chosen.width < target_width || chosen.height < target_height)) continue;
    return chosen;
  }
  return chosen;
}

Result<Pixels> decode_jpeg_at(ByteView bytes, const DctScale& scale, uint32_t channels, const DecodeLimits& limits) {
  Pixels pixels;
  pixels.width = scale.width;
  pixels.height = scale.height;
  pixels.channels = channels;
  pixels.bytes = SampleBuffer<uint8_t>(size_t{scale.width} * scale.height * channels);
  switch (decode_into(bytes, scale, channels, limits, pixels.bytes.data())) {
    case DecodeStatus::kOk:
      return pixels;
    case DecodeStatus::kLibjpegError:
      return fail("unsupported", "the JPEG decoder refused the file");
    case DecodeStatus::kTooManyScans:
      return fail("unsupported", "too many progressive scans");
    case DecodeStatus::kWrongComponents:
      return fail("unsupported", "components other than grey or RGB");
    case DecodeStatus::kWrongSize:
      return fail("unsupported", "the decoder's output size differs from the chosen scale's");
  }
  return fail("unsupported");
}

Result<Pixels> decode_jpeg_scaled(ByteView bytes, uint32_t width, uint32_t height, uint32_t target_width,
                                  uint32_t target_height, uint32_t channels, const DecodeLimits& limits) {
  if (width == 0 || height == 0) return fail("unsupported", "empty frame");
  return decode_jpeg_at(bytes, choose_dct_scale(width, height, target_width, target_height), channels, limits);
}

}  // namespace velumora::photos::decode
