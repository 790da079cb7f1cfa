/*
 * Parses and formats semantic versions by peeling the text from the right. The build metadata
 * after the first "+" is split off and checked first, then the pre-release after the first "-" in
 * what remains, and the rest must be exactly three dot-separated numbers. The helpers in the
 * unnamed namespace check identifier lists and digit runs, and parse_number also refuses values
 * that would wrap 64 bits. Formatting reverses this and adds a "-" or "+" only for a non-empty
 * part. An accepted text never has an empty part or a leading zero in a number, so it formats back
 * to the same text.
 */
#include "base/semantic_version.h"

#include <algorithm>

namespace velumora {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_digit); }

// SemVer 2.0.0 §2: a non-negative integer without leading zeros.
std::optional<uint64_t> parse_number(std::string_view text) {
  if (!is_numeric(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    const auto digit = static_cast<uint64_t>(c - '0');
    // Guards value * 10 + digit against passing UINT64_MAX. For example, "18446744073709551615" is
    // accepted, but "18446744073709551616" fails at its last digit, because 1844674407370955161 is
    // above (UINT64_MAX - 6) / 10.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// SemVer 2.0.0 §9 and §10: dot-separated, non-empty identifiers of
// [0-9A-Za-z-]; numeric pre-release identifiers have no leading zero.
bool is_identifier_list(std::string_view text, bool numeric_without_leading_zero) {
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    // When npos is found, the last identifier runs to the end. For "rc.1" the first part is "rc",
    // then start becomes 3 and the part is "1".
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.size() - start : dot - start);
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return false;
    // Only a wholly numeric identifier is checked, so "0a" and "0-x" pass, "0" alone passes, and
    // "01" fails.
    if (numeric_without_leading_zero && is_numeric(part) && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // Splits at the first "+": any later "+" ends up in the build text and fails the identifier
  // check.
  const size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!is_identifier_list(version.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // The core has no "-", so the first one starts the pre-release.
  const size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    // Everything after that dash is pre-release, including any later "-", which identifiers allow:
    // "1.2.3-rc-1" gives "rc-1".
    version.pre_release = std::string(text.substr(dash + 1));
    if (!is_identifier_list(version.pre_release, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const size_t first = text.find('.');
  const size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto major = parse_number(text.substr(0, first));
  const auto minor = parse_number(text.substr(first + 1, second - first - 1));
  const auto patch = parse_number(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::string format_semantic_version(const SemanticVersion& version) {
  std::string text =
      std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
  if (!version.pre_release.empty()) text += "-" + version.pre_release;
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

}  // namespace velumora
