// The remote service's cookies, kept by the program for the reverse proxy
// (the web view never sees them) and stored as one item of the user's
// secret store, so a session survives restarts.
//
// A cookie is a name and a value until the service removes or replaces it:
// no expiry, path or domain is kept. The stored item's text is the jar as
// one compact JSON object, members in byte order of the names ({} when
// empty). It is never written to a plain file.
//
// Thread safety: the jar's mutex guards the map; the once-flag makes the
// first users wait for a single load. Only the proxy uses the jar.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret_store.h"

namespace velumora::proxy {

using CookieMap = std::map<std::string, std::string>;

struct CookieJar {
  std::once_flag loaded;
  std::mutex mutex;
  CookieMap cookies;  // guarded by mutex
  // False after a load that failed or timed out (guarded by mutex): the
  // store may hold a session this run never saw, and a save would
  // overwrite it, so the jar then lives in memory only until the exit.
  bool save_allowed = true;
};

// The store item of the jar: service "com.velumora.desktop.session",
// account "cookies".
platform::SecretItem cookie_jar_item();

// Fills the jar from the store, once per process; later calls return at
// once, concurrent first calls wait for the one load. A missing, failed or
// unreadable item leaves the jar empty.
void load_cookie_jar(CookieJar& jar, platform::SecretStore& store);

// Applies Set-Cookie values in order; true when an entry was inserted,
// replaced or removed. The caller holds the jar's mutex.
bool update_cookie_jar(CookieMap& cookies, const std::vector<std::string_view>& set_cookies);

// Stores the jar's JSON text as the item's text; failures are ignored (the
// item keeps what it had).
void save_cookie_jar(platform::SecretStore& store, std::string_view json_text);

// The jar's text as stored, and its reading: one JSON object whose values
// are all strings (later duplicates win); anything else gives none.
std::string cookie_jar_json(const CookieMap& cookies);
std::optional<CookieMap> parse_cookie_jar_json(std::string_view text);

// The Cookie header for an upstream call: "name=value" pairs in byte order
// of the names, joined by "; "; empty for an empty jar. Loads the jar first.
std::string cookie_header(CookieJar& jar, platform::SecretStore& store);

// Applies one answer's Set-Cookie values under the jar's mutex and, when
// the jar changed, creates `data_dir` and saves the jar, all before the
// mutex is released, so saves never overlap. Loads the jar first.
void apply_set_cookies(CookieJar& jar, platform::SecretStore& store, const std::filesystem::path& data_dir,
                       const std::vector<std::string_view>& set_cookies);

}  // namespace velumora::proxy
