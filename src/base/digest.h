// SHA-256 through OpenSSL's libcrypto. Thread-safe; no shared state.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace velumora {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);

// Incremental SHA-256 for data that arrives in pieces (files, streams).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  Sha256Digest finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velumora
