/*
 * Wraps one EVP_MD_CTX per Sha256 object behind Impl, so the header needs no OpenSSL; every
 * libcrypto failure aborts rather than returning an error.
 */
#include "base/digest.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace velumora {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  // Failing here means libcrypto cannot allocate; nothing sensible remains.
  if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() { EVP_MD_CTX_free(impl_->ctx); }

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()) != 1) std::abort();
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  // Aborts unless libcrypto wrote exactly the array's 32 bytes.
  if (EVP_DigestFinal_ex(impl_->ctx, digest.data(), &length) != 1 || length != digest.size()) std::abort();
  return digest;
}

Sha256Digest sha256(std::string_view bytes) {
  // One-shot form: a fresh hasher per call, so nothing is shared between threads.
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish();
}

}  // namespace velumora
