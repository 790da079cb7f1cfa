// TIFF files put together the way the web application does it around the
// export writer's strips (TIFF 6.0 §2, §3, §8): an 8-byte header patched in
// at offset 0, the strips, then one image file directory; and their
// read-back through libtiff, an independent reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velumora::test {

struct TiffLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bits = 8;     // per sample
  uint32_t samples = 3;  // 3 for RGB, 1 for grey
  uint32_t rows_per_strip = 1;
  bool lzw = false;        // Compression 5, else Compression 1
  bool predictor = true;   // with lzw: Predictor 2
};

// The little-endian header pointing at the directory at `ifd_offset`.
std::string tiff_header(uint32_t ifd_offset);

// The directory, to be written at `ifd_offset` (even), of strips that start
// at offset 8 and follow each other. Entries sorted by tag (TIFF 6.0 §2).
std::string tiff_directory(const TiffLayout& layout, const std::vector<uint64_t>& strip_lengths,
                           uint32_t ifd_offset);

// Assembles a whole file as the job protocol does: seq 0 is 8 zero bytes,
// then the bands (each its strips joined), then the directory (after a pad
// byte when needed); finally the header is patched in at offset 0.
std::string assemble_tiff(const TiffLayout& layout, const std::vector<std::vector<std::vector<uint8_t>>>& bands);

struct TiffReadBack {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bits = 0;
  uint32_t compression = 0;
  uint32_t predictor = 0;
  std::vector<uint16_t> samples;  // every sample, 8-bit ones widened
  int warnings = 0;               // libtiff warnings and errors while reading
  bool ok = false;
};

// Reads the file `bytes` with libtiff (from a temporary file), every strip.
TiffReadBack read_tiff(const std::string& bytes);

}  // namespace velumora::test
