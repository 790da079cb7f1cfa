/*
 * Holds the remote service's cookies as a name-to-value map, loaded once from the secret store and
 * written back when Set-Cookie values change it. cookie_header and apply_set_cookies both load the
 * jar before taking its mutex. apply_set_cookies passes each value through apply_one and saves the
 * map as JSON only when an entry changed and the load allowed saving. An empty value, or a Max-Age
 * below 1, removes the entry.
 */
#include "proxy/cookie_jar.h"

#include <cstdint>
#include <limits>
#include <system_error>

#include "base/json.h"
#include "base/text.h"

namespace velumora::proxy {
namespace {

// A signed 64-bit decimal: one optional "+" or "-", then digits only.
std::optional<int64_t> parse_signed_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // The check runs before multiplying, so magnitude * 10 + digit always fits in 64 bits; a
    // longer number gives none instead of wrapping.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  const uint64_t largest = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (magnitude > largest) return std::nullopt;
  if (negative) return magnitude == largest ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

// True when one of the attributes is a Max-Age below 1. Attributes that are
// not a Max-Age with a number are passed over; Expires is never read.
bool expires_now(std::string_view attributes) {
  // Every Max-Age attribute is tested, not only the last: "Max-Age=10; Max-Age=0" removes the
  // cookie. "max-age = -5" matches after trimming, but a Max-Age too large for int64 parses to
  // none and is passed over.
  while (!attributes.empty()) {
    const size_t semicolon = attributes.find(';');
    const std::string_view attribute = attributes.substr(0, semicolon);
    attributes = semicolon == std::string_view::npos ? std::string_view() : attributes.substr(semicolon + 1);
    const size_t equals = attribute.find('=');
    if (equals == std::string_view::npos) continue;
    if (!ascii_iequals(trim_ascii(attribute.substr(0, equals)), "max-age")) continue;
    const auto seconds = parse_signed_decimal(trim_ascii(attribute.substr(equals + 1)));
    if (seconds && *seconds < 1) return true;
  }
  return false;
}

// RFC 6265bis §5.6 step 1: a Set-Cookie holding a control character other
// than HTAB is ignored whole. A name or value that is not valid UTF-8 is
// ignored too: the jar is kept as JSON text, which could not hold it as it
// is, and a value changed on the way would be sent back as another.
bool acceptable(std::string_view set_cookie, std::string_view name, std::string_view value) {
  for (const char c : set_cookie) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return is_valid_utf8(name) && is_valid_utf8(value);
}

// Returns whether the map changed. A pair without "=" or with an empty trimmed name is ignored.
bool apply_one(CookieMap& cookies, std::string_view set_cookie) {
  const size_t semicolon = set_cookie.find(';');
  const std::string_view pair = set_cookie.substr(0, semicolon);
  const std::string_view attributes =
      semicolon == std::string_view::npos ? std::string_view() : set_cookie.substr(semicolon + 1);
  const size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string name(trim_ascii(pair.substr(0, equals)));
  const std::string_view value = trim_ascii(pair.substr(equals + 1));
  if (name.empty() || !acceptable(set_cookie, name, value)) return false;
  // erase returns the count removed, so deleting a cookie the jar never had reports no change and
  // causes no save.
  if (value.empty() || expires_now(attributes)) return cookies.erase(name) > 0;
  auto [it, inserted] = cookies.try_emplace(name, value);
  if (inserted) return true;
  // Resending the current value counts as no change.
  if (it->second == value) return false;
  it->second = std::string(value);
  return true;
}

}  // namespace

platform::SecretItem cookie_jar_item() { return {"com.velumora.desktop.session", "cookies"}; }

void load_cookie_jar(CookieJar& jar, platform::SecretStore& store) {
  std::call_once(jar.loaded, [&] {
    const platform::SecretLoad loaded = store.load(cookie_jar_item());
    std::lock_guard lock(jar.mutex);
    using Status = platform::SecretLoad::Status;
    // Any status other than found or missing turns saving off. A found item that fails to parse
    // leaves the jar empty while saving stays allowed, so the next change replaces that item.
    jar.save_allowed = loaded.status == Status::kFound || loaded.status == Status::kMissing;
    if (loaded.status != Status::kFound) return;
    if (auto cookies = parse_cookie_jar_json(loaded.data)) jar.cookies = std::move(*cookies);
  });
}

bool update_cookie_jar(CookieMap& cookies, const std::vector<std::string_view>& set_cookies) {
  bool changed = false;
  // apply_one comes first so that it runs for every value; written the other way, the || would
  // skip the remaining cookies after the first change.
  for (std::string_view value : set_cookies) changed = apply_one(cookies, value) || changed;
  return changed;
}

void save_cookie_jar(platform::SecretStore& store, std::string_view json_text) {
  (void)store.save(cookie_jar_item(), json_text);
}

std::string cookie_jar_json(const CookieMap& cookies) {
  Json object = Json::object();
  // std::map iterates in byte order of the names, so the members come out in that order.
  for (const auto& [name, value] : cookies) object[name] = value;
  return json_text(object);
}

std::optional<CookieMap> parse_cookie_jar_json(std::string_view text) {
  const auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  CookieMap cookies;
  for (const auto& [name, value] : parsed->items()) {
    if (!value.is_string()) return std::nullopt;
    cookies[name] = value.get<std::string>();
  }
  return cookies;
}

std::string cookie_header(CookieJar& jar, platform::SecretStore& store) {
  load_cookie_jar(jar, store);
  std::lock_guard lock(jar.mutex);
  std::string header;
  // The pairs follow the map's name order, so the same jar always gives the same header.
  for (const auto& [name, value] : jar.cookies) {
    if (!header.empty()) header += "; ";
    header += name + "=" + value;
  }
  return header;
}

void apply_set_cookies(CookieJar& jar, platform::SecretStore& store, const std::filesystem::path& data_dir,
                       const std::vector<std::string_view>& set_cookies) {
  load_cookie_jar(jar, store);
  std::lock_guard lock(jar.mutex);
  // Nothing is written when no entry changed or when saving is off.
  if (!update_cookie_jar(jar.cookies, set_cookies) || !jar.save_allowed) return;
  const std::string text = cookie_jar_json(jar.cookies);
  std::error_code ignored;
  // A failure to create the directory is ignored, and the save is still attempted.
  std::filesystem::create_directories(data_dir, ignored);
  save_cookie_jar(store, text);
}

}  // namespace velumora::proxy
