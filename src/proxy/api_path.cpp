/*
 * Sorts a request target into forward, bad path or not found, and makes upstream Location values
 * relative. check_api_target runs its tests on the percent-decoded path and again on the copy that
 * normalise builds; split_segments feeds both the dot-segment test and normalise. The area tests
 * compare ASCII-lowercased copies.
 */
#include "proxy/api_path.h"

#include <string>
#include <vector>

#include "base/text.h"
#include "http/helpers.h"

namespace velumora::proxy {
namespace {

// Every "/" ends a segment, so leading, doubled and trailing slashes give empty segments: "/a//b/"
// gives "", "a", "", "b", "" and an empty path gives one empty segment.
std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    segments.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return segments;
    start = slash + 1;
  }
}

bool has_dot_segment(std::string_view path) {
  for (std::string_view segment : split_segments(path)) {
    if (segment == "." || segment == "..") return true;
  }
  return false;
}

// Repeated "/" collapsed and everything from a ";" to the end of its
// segment cut.
std::string normalise(std::string_view path) {
  std::string out;
  for (std::string_view segment : split_segments(path)) {
    segment = segment.substr(0, segment.find(';'));
    // Once output has begun, empty segments are dropped. "/api//admin;x" has segments "", "api",
    // "", "admin;x", which build "/api/admin".
    if (!out.empty() && segment.empty()) continue;
    if (!out.empty() || !segment.empty()) out += '/';
    out += segment;
  }
  // A path made only of slashes leaves `out` empty, so "//" gets its leading "/" back here and
  // becomes "/".
  if (path.starts_with('/') && !out.starts_with('/')) out.insert(0, 1, '/');
  return out;
}

bool is_admin_path(std::string_view lower) { return lower == "/api/admin" || lower.starts_with("/api/admin/"); }

bool is_refused_area(std::string_view lower, bool dev) {
  return is_admin_path(lower) || (!dev && http::is_dev_api_path(lower));
}

// The first segment after "/api/" as servers that drop a segment's
// trailing dots and blanks read it ("admin." and "admin " name "admin").
std::string_view area_name(std::string_view lower) {
  // The caller makes sure `lower` begins with "/api/". For example, "/api/admin./x" gives "admin."
  // and then "admin".
  std::string_view area = lower.substr(std::string_view("/api/").size());
  area = area.substr(0, area.find('/'));
  while (area.ends_with('.') || area.ends_with(' ')) area.remove_suffix(1);
  return area;
}

bool is_refused_area_name(std::string_view area, bool dev) { return area == "admin" || (!dev && area == "dev"); }

}  // namespace

PathVerdict check_api_target(std::string_view target, bool dev) {
  if (has_control_character(target)) return PathVerdict::kBadPath;
  const auto [path, query] = http::split_url(target);
  if (!path.starts_with("/api/")) return PathVerdict::kBadPath;
  const std::string decoded = http::percent_decode(path, false);
  if (decoded.find('\\') != std::string::npos || has_control_character(decoded)) return PathVerdict::kBadPath;
  const std::string normalised = normalise(decoded);
  // Both copies are checked because normalising can create a dot segment: the decoded segment
  // ".;x" is not one, but it is cut to ".".
  if (has_dot_segment(decoded) || has_dot_segment(normalised)) return PathVerdict::kBadPath;
  const std::string lower_normalised = ascii_lower(normalised);
  // Normalising "/api/" gives "/api", which is shorter than the prefix that area_name removes, so
  // the starts_with guard must come first.
  if (is_refused_area(ascii_lower(decoded), dev) ||
      (lower_normalised.starts_with("/api/") && is_refused_area_name(area_name(lower_normalised), dev))) {
    return PathVerdict::kNotFound;
  }
  return PathVerdict::kForward;
}

std::string rewrite_location(std::string_view value, std::string_view api_base, std::string_view public_origin) {
  while (api_base.ends_with('/')) api_base.remove_suffix(1);
  for (std::string_view origin : {api_base, public_origin}) {
    if (origin.empty() || !value.starts_with(origin)) continue;
    const std::string_view rest = value.substr(origin.size());
    if (rest.empty()) return "/";
    if (rest.front() == '?') return "/" + std::string(rest);
    if (rest.front() == '/') return std::string(rest);
    return std::string(value);
  }
  return std::string(value);
}

}  // namespace velumora::proxy
