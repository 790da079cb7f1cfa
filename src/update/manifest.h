// The update manifest: a JSON document on the vendor's site whose member
// "mac" holds this platform's entry, and the fixed text layout that the
// entry's Ed25519 signature covers. Reading and judging an entry are pure
// functions; the checker (update/checker.h) fetches and applies them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/ed25519.h"

namespace velumora::update {

// This platform's member of the manifest, and the signed text's first two
// lines. Both stay "mac": the manifest's publisher knows the program by it.
inline constexpr std::string_view kManifestPlatform = "mac";
inline constexpr std::string_view kSignedTextTag = "velumora-update-v1";

// The manifest's platform entry. The field order is the array form's order.
struct Entry {
  std::string version;                // "major.minor.patch"
  std::string url;                    // the installer on the vendor's site; signed and checked, never opened
  uint64_t size = 0;                  // the installer's size in bytes
  std::string sha256;                 // signed, not otherwise used
  std::vector<std::string> notes_vi;  // release notes, one line each
  std::vector<std::string> notes_en;
  std::string sig;                    // base64 of the 64-byte signature of signed_text
  bool operator==(const Entry&) const = default;
};

// The entry of a manifest: `text` must be one JSON document (white space
// around it only) with an object at the top whose member "mac" is either an
// object with the seven members above (none missing, repeated or of another
// JSON type; size an integer of 0 to 2^64 − 1) or an array of exactly the
// seven values in field order. A repeated "mac" member is refused too. Every
// other member, of the entry or of the top level, is ignored, also when it
// is repeated. None for anything else.
std::optional<Entry> parse_manifest_entry(std::string_view text);

// The bytes the signature covers: the tag, "mac", version, url, size in
// plain decimal and sha256, each followed by a line feed; then the
// Vietnamese notes joined by line feeds, "\n---\n", and the English notes
// joined by line feeds. Fields are used exactly as they stand.
std::string signed_text(const Entry& entry);

// Why an entry is not offered; checked in this order by judge_entry.
enum class EntryFault {
  kNone,
  kSignatureEncoding,  // sig is not base64 of 64 bytes
  kSignature,          // the signature does not verify
  kNotNewer,           // version unparsable, or not above the running version
  kUrl,                // url not on the vendor's site, or not a clean link
};

// Judges an entry against the verifying key, the running version and the
// vendor site's HTTPS origin (no trailing "/").
EntryFault judge_entry(const Entry& entry, const VerifyingKey& key, std::string_view running_version,
                       std::string_view site_origin);

// True when `url` is a clean link on the site: not empty, no control
// character, no white space (Unicode White_Space), no backslash, and it
// starts with `site_origin` followed by "/". `url` must be valid UTF-8.
bool is_site_url(std::string_view url, std::string_view site_origin);

}  // namespace velumora::update
