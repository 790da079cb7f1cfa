#include "web/asset_hash.h"

#include <algorithm>
#include <numeric>
#include <unordered_set>

namespace velumora::web {
namespace {

constexpr uint64_t kGolden = 0x9E3779B97F4A7C15;
// Keys per bucket on average; 5 keeps the pair list small while most
// buckets still find free slots within the first few tries.
constexpr size_t kKeysPerBucket = 5;
constexpr int kMaxSeeds = 64;

// SplitMix64 finaliser: a bijection with good avalanche.
uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9;
  x ^= x >> 27;
  x *= 0x94D049BB133111EB;
  x ^= x >> 31;
  return x;
}

// Little-endian read of up to eight bytes, so the hash is the same on any host.
uint64_t load_le(std::string_view bytes) {
  uint64_t word = 0;
  for (size_t i = 0; i < bytes.size(); ++i) word |= uint64_t{static_cast<uint8_t>(bytes[i])} << (8 * i);
  return word;
}

struct KeyHashes {
  uint32_t bucket_hash;
  uint32_t f1;
  uint32_t f2;
};

KeyHashes key_hashes(std::string_view key, uint64_t hash_key) {
  const uint64_t h = asset_hash(key, hash_key);
  return {static_cast<uint32_t>(h >> 32), static_cast<uint32_t>(h), static_cast<uint32_t>(mix64(h ^ kGolden))};
}

size_t bucket_count(size_t entry_count) { return (entry_count + kKeysPerBucket - 1) / kKeysPerBucket; }

size_t displace(const KeyHashes& h, Displacement d, size_t entry_count) {
  // 64-bit arithmetic: no wrap-around, so every (d1, d2) gives a distinct mapping.
  return static_cast<size_t>((uint64_t{h.f1} * d.d1 + h.f2 + d.d2) % entry_count);
}

// One attempt with one seed; nothing when some bucket finds no free slots.
std::optional<PerfectHash> try_seed(std::span<const std::string_view> keys, uint64_t hash_key) {
  const size_t n = keys.size();
  std::vector<KeyHashes> hashes;
  hashes.reserve(n);
  for (std::string_view key : keys) hashes.push_back(key_hashes(key, hash_key));

  std::vector<std::vector<size_t>> buckets(bucket_count(n));
  for (size_t i = 0; i < n; ++i) buckets[hashes[i].bucket_hash % buckets.size()].push_back(i);
  // Largest buckets first, while most slots are still free.
  std::vector<size_t> by_size(buckets.size());
  std::iota(by_size.begin(), by_size.end(), 0);
  std::stable_sort(by_size.begin(), by_size.end(),
                   [&](size_t a, size_t b) { return buckets[a].size() > buckets[b].size(); });

  PerfectHash result{hash_key, std::vector<Displacement>(buckets.size()), std::vector<size_t>(n)};
  std::vector<bool> taken(n, false);
  // try_mark[slot] == attempt: the slot is claimed by the current try.
  std::vector<uint64_t> try_mark(n, 0);
  uint64_t attempt = 0;
  std::vector<size_t> slots;
  for (size_t b : by_size) {
    const auto& bucket = buckets[b];
    if (bucket.empty()) break;
    bool placed = false;
    for (uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        ++attempt;
        slots.clear();
        const Displacement d{d1, d2};
        bool fits = true;
        for (size_t key_index : bucket) {
          const size_t slot = displace(hashes[key_index], d, n);
          if (taken[slot] || try_mark[slot] == attempt) {
            fits = false;
            break;
          }
          try_mark[slot] = attempt;
          slots.push_back(slot);
        }
        if (!fits) continue;
        for (size_t k = 0; k < bucket.size(); ++k) {
          taken[slots[k]] = true;
          result.order[slots[k]] = bucket[k];
        }
        result.displacements[b] = d;
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return result;
}

}  // namespace

uint64_t asset_hash(std::string_view key, uint64_t hash_key) {
  uint64_t h = mix64(hash_key ^ (uint64_t{key.size()} * kGolden));
  while (key.size() >= 8) {
    h = mix64(h ^ load_le(key.substr(0, 8)));
    key.remove_prefix(8);
  }
  // The length went into the start value, so zero padding of the tail is unambiguous.
  if (!key.empty()) h = mix64(h ^ load_le(key));
  return h;
}

std::optional<size_t> perfect_hash_slot(std::string_view key, uint64_t hash_key,
                                        std::span<const Displacement> displacements, size_t entry_count) {
  if (displacements.empty() || entry_count == 0) return std::nullopt;
  const KeyHashes h = key_hashes(key, hash_key);
  return displace(h, displacements[h.bucket_hash % displacements.size()], entry_count);
}

Result<PerfectHash> make_perfect_hash(std::span<const std::string_view> keys) {
  std::unordered_set<std::string_view> seen;
  for (std::string_view key : keys) {
    if (!seen.insert(key).second) return fail("bad_request", "repeated key " + std::string(key));
  }
  if (keys.empty()) return PerfectHash{};
  // A fixed sequence of seeds keeps the output reproducible.
  uint64_t seed_state = 0x5EED0F7AB1E5ULL;
  for (int i = 0; i < kMaxSeeds; ++i) {
    seed_state += kGolden;
    if (auto result = try_seed(keys, mix64(seed_state))) return std::move(*result);
  }
  return fail("internal", "no perfect hash found");
}

}  // namespace velumora::web
