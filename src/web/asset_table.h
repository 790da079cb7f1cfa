// The embedded web application: a read-only table from asset keys ("/"
// followed by the file's path in the web build output, for example
// "/index.html") to the file's contents as one brotli stream.
//
// The table is generated at build time by tools/asset_gen and is constant
// data for the life of the process; every function here is safe to call
// from any number of threads at once. Lookups are exact, byte for byte:
// no case folding, no separator clean-up, no prefix match.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "web/asset_hash.h"

namespace velumora::web {

template <typename Value>
struct StaticMapEntry {
  std::string_view key;
  Value value;
};

// A perfect-hash map held in static data: entries sit in the generator's
// slot order, and a key is found with one hash and one comparison.
template <typename Value>
struct StaticMap {
  uint64_t hash_key = 0;
  std::span<const Displacement> displacements;
  std::span<const StaticMapEntry<Value>> entries;

  // The entry whose key equals `key`, or null.
  const StaticMapEntry<Value>* find(std::string_view key) const {
    const auto slot = perfect_hash_slot(key, hash_key, displacements, entries.size());
    if (!slot || *slot >= entries.size()) return nullptr;
    const StaticMapEntry<Value>& entry = entries[*slot];
    return entry.key == key ? &entry : nullptr;
  }
};

// Key and compressed bytes of one file.
using AssetEntry = StaticMapEntry<std::string_view>;

struct AssetTable {
  // Key to brotli stream (22-bit window).
  StaticMap<std::string_view> files;
  // "'sha256-" + base64 + "'" for every ".js" file, in byte order.
  std::span<const std::string_view> script_hashes;
  // Further script hashes per page key; empty in the generated table.
  StaticMap<std::span<const std::string_view>> page_script_hashes;
};

// The table generated from the web application's build output.
const AssetTable& embedded_assets();

// The file's uncompressed bytes in a new buffer, or nothing for a key that
// is not in the table or whose stream does not decode (corrupt, truncated,
// or followed by stray bytes). Decodes anew on every call.
std::optional<std::string> asset_get(const AssetTable& table, std::string_view key);

// All entries in table order, as key and compressed bytes.
std::span<const AssetEntry> asset_iter(const AssetTable& table);

// The table's script hashes followed by those listed for `page_key`.
std::vector<std::string_view> asset_script_hashes(const AssetTable& table, std::string_view page_key);

}  // namespace velumora::web
