/*
 * Splits a version text at its dots into three decimal parts and builds a Version. It refuses any
 * text that does not split into exactly three all-digit parts of one to nine digits.
 */
#include "update/version.h"

#include <array>

namespace velumora::update {
namespace {

// Nine digits always fit in 32 bits (999,999,999 < 2^32).
constexpr size_t kMaxDigits = 9;

std::optional<uint32_t> parse_part(std::string_view digits) {
  if (digits.empty() || digits.size() > kMaxDigits) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // The nine-digit cap keeps this from overflowing.
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  std::array<uint32_t, 3> parts{};
  for (size_t i = 0; i < parts.size(); ++i) {
    const size_t dot = text.find('.');
    const bool last = i + 1 == parts.size();
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const auto part = parse_part(text.substr(0, dot));
    if (!part) return std::nullopt;
    parts[i] = *part;
    text = last ? std::string_view() : text.substr(dot + 1);
  }
  return Version{parts[0], parts[1], parts[2]};
}

}  // namespace velumora::update
