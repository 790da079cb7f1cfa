/*
 * Checks that 32 bytes can be an Ed25519 public key by working the curve's decoding equation with
 * OpenSSL big numbers, and hands signature checks to OpenSSL's EVP interface. parse_verifying_key
 * copies the bytes and runs that check; verify_ed25519 builds a fresh raw key object for each call
 * and runs a one-shot verify. Each OpenSSL object is owned by a unique_ptr with one of the small
 * deleters below, so every early return frees it.
 */
#include "update/ed25519.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>

namespace velumora::update {
namespace {

struct BnCtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// RFC 8032 §5.1: p = 2^255 − 19, d = −121665 / 121666 mod p.
constexpr const char* kFieldPrime = "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed";
constexpr const char* kCurveD = "52036cee2b6ffe738cc740797779e89800700a4d4141d8ab75eb4dca135978a3";

// BN_hex2bn writes into the BIGNUM it is given when that is not null, and returns 0 when it parses
// no hex digit.
BIGNUM* hex_bn(BN_CTX* ctx, const char* hex) {
  BIGNUM* value = BN_CTX_get(ctx);
  if (value == nullptr || BN_hex2bn(&value, hex) == 0) return nullptr;
  return value;
}

// RFC 8032 §5.1.3, steps 1 to 4, up to the existence of x: x² = u / v is a
// square exactly when (u / v)^((p − 1) / 2) is 0 or 1 (Euler's criterion).
bool decodes_to_point(const VerifyingKey& key) {
  std::unique_ptr<BN_CTX, BnCtxFree> owner(BN_CTX_new());
  BN_CTX* ctx = owner.get();
  if (ctx == nullptr) return false;
  BN_CTX_start(ctx);
  // Declared after `owner`, so its destructor runs first: BN_CTX_end always pairs with
  // BN_CTX_start before the context is freed, on every return.
  struct End {
    BN_CTX* ctx;
    ~End() { BN_CTX_end(ctx); }
  } end{ctx};

  VerifyingKey y_bytes = key;
  // The sign of x is the top bit of the last byte; it is cleared so that only y is left to read.
  const bool x_sign = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7f;

  BIGNUM* p = hex_bn(ctx, kFieldPrime);
  BIGNUM* d = hex_bn(ctx, kCurveD);
  BIGNUM* y = BN_CTX_get(ctx);
  BIGNUM* y2 = BN_CTX_get(ctx);
  BIGNUM* u = BN_CTX_get(ctx);
  BIGNUM* v = BN_CTX_get(ctx);
  BIGNUM* x2 = BN_CTX_get(ctx);
  BIGNUM* exponent = BN_CTX_get(ctx);
  BIGNUM* euler = BN_CTX_get(ctx);
  // Once BN_CTX_get fails, every later call on the context fails too, so a non-null `euler`
  // vouches for y to exponent; p and d are checked on their own because hex_bn can also fail in
  // BN_hex2bn.
  if (p == nullptr || d == nullptr || euler == nullptr) return false;
  // The key bytes are little-endian, as RFC 8032 encodes y.
  if (BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y) == nullptr) return false;
  if (BN_cmp(y, p) >= 0) return false;  // a non-canonical y

  if (BN_mod_sqr(y2, y, p, ctx) != 1) return false;
  if (BN_mod_sub(u, y2, BN_value_one(), p, ctx) != 1) return false;
  if (BN_mod_mul(v, d, y2, p, ctx) != 1 || BN_mod_add(v, v, BN_value_one(), p, ctx) != 1) return false;
  // v is never 0: −1/d is not a square mod p.
  if (BN_mod_inverse(v, v, p, ctx) == nullptr) return false;
  if (BN_mod_mul(x2, u, v, p, ctx) != 1) return false;
  if (BN_is_zero(x2)) return !x_sign;  // x = 0 has no negative form

  // Builds (p − 1) / 2 by subtracting 1 and shifting right once.
  if (BN_sub(exponent, p, BN_value_one()) != 1 || BN_rshift1(exponent, exponent) != 1) return false;
  if (BN_mod_exp(euler, x2, exponent, p, ctx) != 1) return false;
  // A result of 0 only comes from x² = 0, which returned above, so only 1 is accepted here.
  return BN_is_one(euler);
}

}  // namespace

std::optional<VerifyingKey> parse_verifying_key(std::span<const uint8_t> bytes) {
  VerifyingKey key;
  if (bytes.size() != key.size()) return std::nullopt;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  if (!decodes_to_point(key)) return std::nullopt;
  return key;
}

bool verify_ed25519(const VerifyingKey& key, std::string_view message, std::span<const uint8_t> signature) {
  // A wrong length is refused before any OpenSSL object is built.
  if (signature.size() != kSignatureSize) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // Ed25519 is a one-shot scheme: no digest is named, OpenSSL hashes with
  // SHA-512 inside.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // EVP_DigestVerify gives 1 for a valid signature, 0 for an invalid one and a negative value on
  // error; only 1 counts.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace velumora::update
