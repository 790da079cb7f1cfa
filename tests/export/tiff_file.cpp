/*
 * Builds little-endian TIFF files around strips for tests and reads them back through libtiff.
 * assemble_tiff lays the strips out from offset 8 and pads to an even offset. It then appends the
 * directory that tiff_directory builds for that offset, and finally overwrites the first 8 zero
 * bytes with tiff_header, because the header needs the directory offset, which is known only at
 * the end. read_tiff writes the bytes to a temporary file and counts libtiff warnings and errors
 * through a process-wide counter that its handlers increment.
 */
#include "export/tiff_file.h"

#include <tiffio.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace velumora::test {
namespace {

// TIFF field types SHORT (2 bytes per value) and LONG (4 bytes per value).
enum : uint16_t { kShort = 3, kLong = 4 };

void put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8 & 0xFF));
}

void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

struct Entry {
  uint16_t tag;
  uint16_t type;
  std::vector<uint32_t> values;
};

// read_tiff resets this before each open. The handlers it installs are global to libtiff, so every
// message in that time is counted.
std::atomic<int> g_tiff_messages{0};

void count_tiff_message(const char*, const char*, va_list) { ++g_tiff_messages; }

}  // namespace

std::string tiff_header(uint32_t ifd_offset) {
  std::string header = "II";
  put16(header, 42);
  put32(header, ifd_offset);
  return header;
}

std::string tiff_directory(const TiffLayout& layout, const std::vector<uint64_t>& strip_lengths,
                           uint32_t ifd_offset) {
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> counts;
  // Strips sit back to back right after the 8-byte header: the first starts at 8, and each next
  // one at the previous offset plus its length.
  uint32_t offset = 8;
  for (uint64_t length : strip_lengths) {
    offsets.push_back(offset);
    counts.push_back(static_cast<uint32_t>(length));
    offset += static_cast<uint32_t>(length);
  }
  // Standard TIFF tags in ascending order: ImageWidth, ImageLength, BitsPerSample, Compression,
  // PhotometricInterpretation, StripOffsets, SamplesPerPixel, RowsPerStrip, StripByteCounts and
  // PlanarConfiguration. Predictor (317) is pushed last so the order holds.
  std::vector<Entry> entries = {
      {256, kLong, {layout.width}},
      {257, kLong, {layout.height}},
      {258, kShort, std::vector<uint32_t>(layout.samples, layout.bits)},
      {259, kShort, {layout.lzw ? 5u : 1u}},
      {262, kShort, {layout.samples == 3 ? 2u : 1u}},  // RGB or black is zero
      {273, kLong, offsets},
      {277, kShort, {layout.samples}},
      {278, kLong, {layout.rows_per_strip}},
      {279, kLong, counts},
      {284, kShort, {1}},  // chunky
  };
  if (layout.lzw && layout.predictor) entries.push_back({317, kShort, {2}});  // horizontal differencing

  // Values that do not fit the entry's 4 bytes follow the directory.
  const uint32_t directory_size = 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
  std::string directory;
  std::string extra;
  put16(directory, static_cast<uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    put16(directory, e.tag);
    put16(directory, e.type);
    put32(directory, static_cast<uint32_t>(e.values.size()));
    const uint32_t size = (e.type == kShort ? 2 : 4) * static_cast<uint32_t>(e.values.size());
    std::string data;
    for (uint32_t v : e.values) e.type == kShort ? put16(data, v) : put32(data, v);
    // For example, 11 entries give a 2 + 132 + 4 = 138-byte directory. Three 16-bit BitsPerSample
    // values (6 bytes) then go to ifd_offset + 138, and the entry holds that offset, while a
    // single LONG is stored inline, left-justified and padded to 4 bytes.
    if (size <= 4) {
      data.resize(4, '\0');
      directory += data;
    } else {
      put32(directory, ifd_offset + directory_size + static_cast<uint32_t>(extra.size()));
      extra += data;
    }
  }
  put32(directory, 0);  // no next directory
  return directory + extra;
}

std::string assemble_tiff(const TiffLayout& layout, const std::vector<std::vector<std::vector<uint8_t>>>& bands) {
  std::string file(8, '\0');
  std::vector<uint64_t> lengths;
  for (const auto& band : bands) {
    for (const auto& strip : band) {
      file.append(reinterpret_cast<const char*>(strip.data()), strip.size());
      lengths.push_back(strip.size());
    }
  }
  if (file.size() % 2 != 0) file.push_back('\0');  // a directory starts on a word boundary
  const auto ifd_offset = static_cast<uint32_t>(file.size());
  file += tiff_directory(layout, lengths, ifd_offset);
  const std::string header = tiff_header(ifd_offset);
  std::memcpy(file.data(), header.data(), header.size());
  return file;
}

TiffReadBack read_tiff(const std::string& bytes) {
  TiffReadBack result;
  const TempDir dir;
  const std::filesystem::path file = dir / "read.tif";
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  TIFFSetWarningHandler(count_tiff_message);
  TIFFSetErrorHandler(count_tiff_message);
  g_tiff_messages = 0;
  TIFF* tif = TIFFOpen(file.c_str(), "r");
  // If the open fails, the result keeps ok false and carries only the message count.
  if (tif == nullptr) {
    result.warnings = g_tiff_messages;
    return result;
  }
  uint16_t bits = 0;
  uint16_t compression = 0;
  // Starts at 1, the value reported if TIFFGetField does not set it.
  uint16_t predictor = 1;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &result.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &result.height);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tif, TIFFTAG_PREDICTOR, &predictor);
  result.bits = bits;
  result.compression = compression;
  result.predictor = predictor;

  bool ok = true;
  const tmsize_t strip_size = TIFFStripSize(tif);
  // Sized for a full strip. TIFFReadEncodedStrip returns fewer bytes for a short last strip, and
  // only those got bytes are used.
  std::vector<uint8_t> buffer(static_cast<size_t>(strip_size));
  for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
    const tmsize_t got = TIFFReadEncodedStrip(tif, s, buffer.data(), strip_size);
    // A failed strip stops reading and marks the whole result not ok.
    if (got < 0) {
      ok = false;
      break;
    }
    if (bits == 16) {
      for (tmsize_t i = 0; i + 1 < got; i += 2) {
        uint16_t v;
        std::memcpy(&v, &buffer[static_cast<size_t>(i)], 2);  // libtiff hands samples in host order
        result.samples.push_back(v);
      }
    } else {
      // 8-bit samples are widened one per byte into the 16-bit vector.
      result.samples.insert(result.samples.end(), buffer.begin(), buffer.begin() + got);
    }
  }
  TIFFClose(tif);
  result.warnings = g_tiff_messages;
  result.ok = ok;
  return result;
}

}  // namespace velumora::test
