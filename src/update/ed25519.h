// Ed25519 (RFC 8032) as the update checker needs it: accept a public key
// and verify a signature. OpenSSL does the verification (with its SHA-512);
// the check that a key is a point of the curve is ours, because OpenSSL
// imports any 32 bytes as a public key. Pure and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velumora::update {

using VerifyingKey = std::array<uint8_t, 32>;
inline constexpr size_t kSignatureSize = 64;

// The key when `bytes` are 32 bytes that decode to a point of the curve by
// RFC 8032 §5.1.3: y below p, and x² = (y² − 1) / (d·y² + 1) a square mod p,
// with x = 0 only under a clear sign bit. None otherwise. Small-order points
// pass, as in the RFC's own decoding: the key is the vendor's, not a peer's.
std::optional<VerifyingKey> parse_verifying_key(std::span<const uint8_t> bytes);

// True when `signature` (64 bytes) is a valid Ed25519 signature of
// `message` under `key` (RFC 8032 §5.1.7, S below the group order).
bool verify_ed25519(const VerifyingKey& key, std::string_view message, std::span<const uint8_t> signature);

}  // namespace velumora::update
