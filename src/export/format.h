// The parameters of an export job, read from the JSON body of the op
// "open" and fixed for the job's life. Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "base/json.h"

namespace velumora::exporting {

inline constexpr uint64_t kMaxDimension = 65535;
inline constexpr uint64_t kMaxRowsPerStrip = 4294967295;

struct JpegFormat {
  uint64_t width = 0;   // 1..kMaxDimension
  uint64_t height = 0;  // 1..kMaxDimension
  double quality = 0;   // in (0, 1]
};

struct TiffFormat {
  uint8_t bits = 8;  // 8 or 16
  bool lzw = false;  // "compression": "lzw"
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t rows_per_strip = 0;  // 1..kMaxRowsPerStrip
};

// A job of raw pieces only: a document assembled by the web application.
struct FileFormat {};

using ExportFormat = std::variant<JpegFormat, TiffFormat, FileFormat>;

// The width of one sample: 8 for JPEG, the job's bits for TIFF, none for a
// file job (which takes no colour table).
std::optional<unsigned> sample_bits(const ExportFormat& format);

// The member `key` when it is a JSON integer (no fraction, exponent or
// sign) from 1 to kMaxDimension.
std::optional<uint64_t> json_dimension(const Json& object, std::string_view key);

// The format described by an "open" body: a non-empty object whose "kind"
// is "jpeg", "tiff" or "file", with the members of that kind. Other members
// are ignored. None for anything else.
std::optional<ExportFormat> parse_export_format(const Json& body);

}  // namespace velumora::exporting
