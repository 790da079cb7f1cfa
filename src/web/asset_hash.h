// Hash-and-displace perfect hashing for the embedded asset table.
//
// The build-time generator (tools/asset_gen) computes the parameters with
// make_perfect_hash and stores the entries in slot order; the run-time
// lookup finds the one slot a key can occupy with perfect_hash_slot. Both
// sides use this file, so they agree by construction: changing the hash or
// the slot formula only needs a rebuild, which regenerates the table.
// Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velumora::web {

// The pair of numbers stored for one bucket of keys.
struct Displacement {
  uint32_t d1 = 0;
  uint32_t d2 = 0;
};

// Seeded 64-bit hash of a key's bytes. Not cryptographic: the keys are
// fixed at build time and the generator simply tries another seed when two
// keys cannot be told apart.
uint64_t asset_hash(std::string_view key, uint64_t hash_key);

// The only slot of a table of `entry_count` entries that can hold `key`.
// Nothing when the table has no displacement pairs or no entries. The
// caller still compares the stored key: any text maps to some slot.
std::optional<size_t> perfect_hash_slot(std::string_view key, uint64_t hash_key,
                                        std::span<const Displacement> displacements, size_t entry_count);

struct PerfectHash {
  uint64_t hash_key = 0;
  std::vector<Displacement> displacements;
  // order[slot] is the index, in the input, of the key stored at that slot.
  std::vector<size_t> order;
};

// Parameters for a set of distinct keys; the same keys in the same order
// always give the same result. Fails ("bad_request") on a repeated key and
// ("internal") when no seed works, which does not happen in practice.
Result<PerfectHash> make_perfect_hash(std::span<const std::string_view> keys);

}  // namespace velumora::web
