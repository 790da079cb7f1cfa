/*
 * Reads the "open" body into one of three formats: the "kind" string picks a parser, and each
 * parser requires every member of its kind, refusing the whole body when one is missing, of the
 * wrong JSON type or out of range. All integers go through one range-checked helper, so dimensions
 * and strip heights keep the same rules.
 */
#include "export/format.h"

namespace velumora::exporting {
namespace {

// A JSON integer in the open body's sense: digits only, which the parser
// keeps as an unsigned number (100.0, 1e2 and -1 are not).
std::optional<uint64_t> json_integer(const Json& object, std::string_view key, uint64_t low, uint64_t high) {
  const auto it = object.find(key);
  // A missing member and one of another JSON type both give none, so callers cannot tell them
  // apart.
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  const auto value = it->get<uint64_t>();
  if (value < low || value > high) return std::nullopt;
  return value;
}

std::optional<std::string> json_text_member(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<ExportFormat> parse_jpeg(const Json& body) {
  const auto quality = body.find("quality");
  // Unlike the integers, quality may be any JSON number, fraction or exponent included.
  if (quality == body.end() || !quality->is_number()) return std::nullopt;
  const double q = quality->get<double>();
  // Written as a negated range so that anything outside (0, 1] fails: 0.85 and 1 pass, 0 and 1.5
  // do not.
  if (!(q > 0 && q <= 1)) return std::nullopt;
  const auto width = json_dimension(body, "width");
  const auto height = json_dimension(body, "height");
  if (!width || !height) return std::nullopt;
  return JpegFormat{*width, *height, q};
}

std::optional<ExportFormat> parse_tiff(const Json& body) {
  const auto bits = json_integer(body, "bits", 8, 16);
  // The helper's range 8 to 16 still admits 9 to 15, which this second test refuses, so only 8 and
  // 16 remain.
  if (!bits || (*bits != 8 && *bits != 16)) return std::nullopt;
  const auto compression = json_text_member(body, "compression");
  if (!compression || (*compression != "none" && *compression != "lzw")) return std::nullopt;
  const auto rows_per_strip = json_integer(body, "rowsPerStrip", 1, kMaxRowsPerStrip);
  if (!rows_per_strip) return std::nullopt;
  const auto width = json_dimension(body, "width");
  const auto height = json_dimension(body, "height");
  if (!width || !height) return std::nullopt;
  // rows_per_strip is kept as given, even when it exceeds the height.
  return TiffFormat{static_cast<uint8_t>(*bits), *compression == "lzw", *width, *height, *rows_per_strip};
}

}  // namespace

std::optional<unsigned> sample_bits(const ExportFormat& format) {
  if (std::holds_alternative<JpegFormat>(format)) return 8;
  if (const auto* tiff = std::get_if<TiffFormat>(&format)) return tiff->bits;
  return std::nullopt;
}

std::optional<uint64_t> json_dimension(const Json& object, std::string_view key) {
  return json_integer(object, key, 1, kMaxDimension);
}

std::optional<ExportFormat> parse_export_format(const Json& body) {
  // Anything but an object, and an empty object, is refused before "kind" is looked up.
  if (!body.is_object() || body.empty()) return std::nullopt;
  const auto kind = json_text_member(body, "kind");
  if (!kind) return std::nullopt;
  if (*kind == "jpeg") return parse_jpeg(body);
  if (*kind == "tiff") return parse_tiff(body);
  if (*kind == "file") return FileFormat{};
  return std::nullopt;
}

}  // namespace velumora::exporting
