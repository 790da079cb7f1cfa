/*
 * Builds whole baseline JPEG files around the encoder's bands and decodes them with libjpeg, so
 * tests can check the bands with an independent decoder. jpeg_header writes each marker segment
 * through put_segment and put16, taking its quantisation tables from jpeg_quant_tables and its
 * Huffman tables from the Annex K definitions; assemble_jpeg adds the bands and EOI. decode_jpeg
 * installs an ErrorManager whose error_exit jumps back into run_decoder and whose emit_message
 * counts warnings. psnr scores the decoded samples against the source.
 */
#include "export/jpeg_file.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
#include <csetjmp>
#include <jpeglib.h>

#include <cmath>
#include <limits>

#include "export/jpeg.h"
#include "export/jpeg/tables.h"

namespace velumora::test {
namespace {

using exporting::kZigzagToNatural;

// Writes only the low 16 bits, high byte first: 0x0130 becomes 0x01, 0x30.
void put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 8 & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}

void put_marker(std::string& out, uint8_t code) {
  out.push_back(static_cast<char>(0xFF));
  out.push_back(static_cast<char>(code));
}

// A marker segment: marker, length (counting itself), payload.
void put_segment(std::string& out, uint8_t code, const std::string& payload) {
  put_marker(out, code);
  // The length counts its own two bytes but not the marker: a 3-byte payload gives 5.
  put16(out, static_cast<uint32_t>(payload.size() + 2));
  out += payload;
}

// T.81 B.2.4.1: Pq = 0 (8-bit), Tq, then the table in zig-zag order.
std::string dqt_table(uint8_t id, const exporting::QuantTable& natural) {
  std::string out(1, static_cast<char>(id));
  // Entry k of kZigzagToNatural is the natural index of zig-zag position k, so the 64 bytes go out
  // in zig-zag order. The id byte's high nibble is 0, which is the Pq of 8-bit precision.
  for (uint8_t i : kZigzagToNatural) out.push_back(static_cast<char>(natural[i]));
  return out;
}

// T.81 B.2.4.2: Tc (0 DC, 1 AC) and Th, BITS, HUFFVAL.
std::string dht_table(uint8_t class_and_id, const exporting::HuffmanDefinition& definition) {
  // The high nibble is the class and the low nibble the id: 0x10 is AC table 0.
  std::string out(1, static_cast<char>(class_and_id));
  for (uint8_t n : definition.bits) out.push_back(static_cast<char>(n));
  for (uint8_t v : definition.values) out.push_back(static_cast<char>(v));
  return out;
}

// base must stay the first member: libjpeg holds a pointer to it, and the callbacks cast that
// pointer back to the whole ErrorManager.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  int warnings;
  char first_warning[JMSG_LENGTH_MAX];
};

void on_error_exit(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
  // Returns control to the setjmp in run_decoder, which then yields false. libjpeg's default
  // error_exit would end the process instead.
  std::longjmp(manager->jump, 1);
}

// msg_level -1 is a warning; 0 and up are trace messages.
void on_emit_message(j_common_ptr cinfo, int msg_level) {
  auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (msg_level >= 0) return;
  // Every warning is counted, but only the first is formatted, into first_warning.
  if (manager->warnings++ == 0) cinfo->err->format_message(cinfo, manager->first_warning);
}

// Plain C data only between setjmp and longjmp. Returns false on an error.
bool run_decoder(jpeg_decompress_struct& cinfo, const uint8_t* data, size_t size, std::vector<uint8_t>& rgb,
                 ErrorManager& errors) {
  // setjmp gives 0 on the first pass and non-zero when on_error_exit jumps back here.
  if (setjmp(errors.jump) != 0) return false;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  // The output colour space and DCT method must be set after the header is read and before
  // decompression starts.
  cinfo.out_color_space = JCS_RGB;
  cinfo.dct_method = JDCT_FLOAT;
  jpeg_start_decompress(&cinfo);
  // The output dimensions are known only after jpeg_start_decompress.
  rgb.resize(static_cast<size_t>(cinfo.output_width) * cinfo.output_height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Each scanline is written straight into its place: row y starts at y · width · 3.
    JSAMPROW row = rgb.data() + static_cast<size_t>(cinfo.output_scanline) * cinfo.output_width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

}  // namespace

std::string jpeg_header(uint32_t width, uint32_t height, double quality) {
  const exporting::JpegQuantTables quant = exporting::jpeg_quant_tables(quality);
  std::string out;
  put_marker(out, 0xD8);  // SOI
  put_segment(out, 0xDB, dqt_table(0, quant.luminance) + dqt_table(1, quant.chrominance));

  // The frame gives height before width.
  std::string frame(1, 8);  // precision
  put16(frame, height);
  put16(frame, width);
  frame.push_back(3);
  for (uint8_t id = 1; id <= 3; ++id) {
    frame.push_back(static_cast<char>(id));
    // Sampling factors of 1 × 1 make each MCU one 8 × 8 block of each component, with no
    // subsampling.
    frame.push_back(0x11);                     // 1 × 1
    frame.push_back(static_cast<char>(id == 1 ? 0 : 1));  // quantisation table
  }
  put_segment(out, 0xC0, frame);  // SOF0

  put_segment(out, 0xC4,
              dht_table(0x00, exporting::kDcLuminanceHuffman) + dht_table(0x10, exporting::kAcLuminanceHuffman) +
                  dht_table(0x01, exporting::kDcChrominanceHuffman) +
                  dht_table(0x11, exporting::kAcChrominanceHuffman));

  std::string restart;
  // The restart interval counts MCUs, one per 8 columns: width 61 gives 8, so a restart marker may
  // follow each MCU row.
  put16(restart, (width + 7) / 8);  // one MCU row
  put_segment(out, 0xDD, restart);  // DRI

  std::string scan(1, 3);
  for (uint8_t id = 1; id <= 3; ++id) {
    scan.push_back(static_cast<char>(id));
    // Y uses DC and AC tables 0, Cb and Cr tables 1.
    scan.push_back(static_cast<char>(id == 1 ? 0x00 : 0x11));  // DC and AC tables
  }
  scan += std::string("\x00\x3F\x00", 3);  // Ss 0, Se 63, Ah Al 0
  put_segment(out, 0xDA, scan);  // SOS
  return out;
}

std::string assemble_jpeg(uint32_t width, uint32_t height, double quality,
                          const std::vector<std::vector<uint8_t>>& bands) {
  std::string file = jpeg_header(width, height, quality);
  // The bands are joined with nothing between them.
  for (const auto& band : bands) file.append(reinterpret_cast<const char*>(band.data()), band.size());
  put_marker(file, 0xD9);  // EOI
  return file;
}

JpegDecoded decode_jpeg(std::span<const uint8_t> file) {
  JpegDecoded result;
  jpeg_decompress_struct cinfo{};
  ErrorManager errors{};
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = on_error_exit;
  errors.base.emit_message = on_emit_message;
  jpeg_create_decompress(&cinfo);
  result.ok = run_decoder(cinfo, file.data(), file.size(), result.rgb, errors);
  // cinfo starts zeroed, so these are 0 when libjpeg never set them.
  result.width = cinfo.output_width;
  result.height = cinfo.output_height;
  // Called on failure too, after the jump back, so libjpeg's memory is released either way.
  jpeg_destroy_decompress(&cinfo);
  result.warnings = errors.warnings;
  result.first_warning = errors.first_warning;
  return result;
}

double psnr(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  // Mismatched or empty inputs score 0.
  if (a.size() != b.size() || a.empty()) return 0.0;
  double squared = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    squared += d * d;
  }
  // Identical inputs give infinity.
  if (squared == 0.0) return std::numeric_limits<double>::infinity();
  // This is 10 · log10(255² / mean squared error): every sample off by 1 gives about 48.13 dB.
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / squared);
}

}  // namespace velumora::test
