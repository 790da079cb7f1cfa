// An Ed25519 key pair made at test time, and manifests signed with it. No
// private key is ever stored.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "update/manifest.h"

namespace velumora::test {

class TestSigner {
 public:
  TestSigner();
  ~TestSigner();
  TestSigner(const TestSigner&) = delete;
  TestSigner& operator=(const TestSigner&) = delete;

  const update::VerifyingKey& key() const { return key_; }
  std::string key_base64() const;
  // Standard base64 (with padding) of the 64-byte signature of `message`.
  std::string sign_base64(std::string_view message) const;
  // The entry with `sig` set to the signature of its signed text.
  update::Entry sign(update::Entry entry) const;

 private:
  struct Key;
  std::unique_ptr<Key> pkey_;
  update::VerifyingKey key_{};
};

// A well-formed entry offering `version` on https://site.invalid.
update::Entry sample_entry(std::string version = "1.4.0");

// {"mac": {...}} with the entry's seven members, as the vendor publishes it.
std::string manifest_text(const update::Entry& entry);

}  // namespace velumora::test
