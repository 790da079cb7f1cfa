/*
 * Writes and reads small JPEGs with libjpeg for the preview tests. make_jpeg fills each row from
 * the fixture's sample function or from pattern_sample. Before the first row it writes, in this
 * order, an EXIF APP1 segment from exif_payload, the ICC profile and any extra segments.
 * decode_with_libjpeg gives reference samples to compare other decoders with. put16 and put32
 * write either byte order, so the EXIF block can be big- or little-endian.
 */
#include "photos/jpeg_fixture.h"

#include <cstdio>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <jpeglib.h>

namespace velumora::test {
namespace {

void put16(std::string& out, uint16_t v, bool big_endian) {
  if (big_endian) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xFF));
  } else {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  }
}
void put32(std::string& out, uint32_t v, bool big_endian) {
  if (big_endian) {
    put16(out, static_cast<uint16_t>(v >> 16), true);
    put16(out, static_cast<uint16_t>(v), true);
  } else {
    put16(out, static_cast<uint16_t>(v), false);
    put16(out, static_cast<uint16_t>(v >> 16), false);
  }
}

// The pattern is a per-channel gradient plus a 40-step band that changes every 7 columns and 5
// rows. At x=7, y=5, c=1 it gives 28 + 20 + ((1+1)%3)*40 = 128.
uint8_t pattern_sample(uint32_t x, uint32_t y, int c) {
  const auto k = static_cast<uint32_t>(c);
  return static_cast<uint8_t>((x * (3 + k) + y * (5 - k) + ((x / 7 + y / 5) % 3) * 40) & 0xFF);
}

}  // namespace

std::string exif_payload(uint16_t value, bool big_endian) {
  std::string out("Exif\0\0", 6);
  out += big_endian ? "MM" : "II";
  // 42 is the TIFF identifier that follows the byte-order mark.
  put16(out, 42, big_endian);
  put32(out, 8, big_endian);  // the 0th IFD right after the header
  put16(out, 2, big_endian);  // two entries: another tag first, then 274
  put16(out, 0x010F, big_endian);  // Make, ASCII, 0 values
  put16(out, 2, big_endian);
  put32(out, 0, big_endian);
  put32(out, 0, big_endian);
  put16(out, 274, big_endian);
  put16(out, 3, big_endian);  // SHORT
  put32(out, 1, big_endian);
  // A SHORT value sits in the first two bytes of the 4-byte value field, and the zero SHORT fills
  // the rest. The whole payload is 6 + 8 + 2 + 2*12 + 4 = 44 bytes.
  put16(out, value, big_endian);
  put16(out, 0, big_endian);
  put32(out, 0, big_endian);  // no next IFD
  return out;
}

std::vector<uint8_t> test_pattern(uint32_t x, uint32_t y, int components) {
  std::vector<uint8_t> s(static_cast<size_t>(components));
  for (int c = 0; c < components; ++c) s[static_cast<size_t>(c)] = pattern_sample(x, y, c);
  return s;
}

std::string make_jpeg(const JpegFixture& f) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  // With the standard error manager, a libjpeg error ends the process rather than returning here.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = f.width;
  cinfo.image_height = f.height;
  cinfo.input_components = f.components;
  // Any component count other than 1 or 4 is fed as RGB.
  cinfo.in_color_space = f.components == 1 ? JCS_GRAYSCALE : f.components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // TRUE limits the quantization tables to baseline values.
  jpeg_set_quality(&cinfo, f.quality, TRUE);
  if (f.progressive) jpeg_simple_progression(&cinfo);
  // libjpeg accepts extra markers only after jpeg_start_compress and before the first scanline,
  // which is why the segments are written here.
  jpeg_start_compress(&cinfo, TRUE);
  if (f.orientation) {
    const std::string exif = exif_payload(*f.orientation, f.big_endian_exif);
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()),
                      static_cast<unsigned>(exif.size()));
  }
  if (f.icc_profile) {
    // jpeg_write_icc_profile splits the profile across as many APP2 markers as it needs.
    jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(f.icc_profile->data()),
                           static_cast<unsigned>(f.icc_profile->size()));
  }
  for (const auto& [marker, payload] : f.extra_segments) {
    jpeg_write_marker(&cinfo, marker, reinterpret_cast<const JOCTET*>(payload.data()),
                      static_cast<unsigned>(payload.size()));
  }
  // One row buffer of width times components bytes is reused for every scanline.
  std::vector<uint8_t> row(static_cast<size_t>(f.width) * static_cast<size_t>(f.components));
  while (cinfo.next_scanline < cinfo.image_height) {
    const uint32_t y = cinfo.next_scanline;
    for (uint32_t x = 0; x < f.width; ++x) {
      uint8_t* out = row.data() + x * static_cast<size_t>(f.components);
      if (f.sample) {
        const auto s = f.sample(x, y);
        std::copy(s.begin(), s.end(), out);
      } else {
        for (int c = 0; c < f.components; ++c) out[c] = pattern_sample(x, y, c);
      }
    }
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&cinfo, &pointer, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  // jpeg_mem_dest allocated the output with malloc, so it is freed once copied into the string.
  std::free(buffer);
  return out;
}

// The output size is scale_num/8 of the image: scale_num 4 turns an 8x8 fixture into 4x4.
std::vector<uint8_t> decode_with_libjpeg(const std::string& jpeg, int scale_num) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  // Grey images stay grey. Every other image is asked for as RGB, three samples per pixel.
  cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  cinfo.scale_num = static_cast<unsigned>(scale_num);
  cinfo.scale_denom = 8;
  jpeg_start_decompress(&cinfo);
  const size_t stride = static_cast<size_t>(cinfo.output_width) * static_cast<size_t>(cinfo.output_components);
  std::vector<uint8_t> out(stride * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Each scanline is decoded straight into its place in out, one row per call.
    JSAMPROW row = out.data() + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

std::string read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file throws, so a test with a bad fixture path fails loudly instead of reading
  // nothing.
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace velumora::test
