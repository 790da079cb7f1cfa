/*
 * TestSigner makes an Ed25519 pair with OpenSSL when constructed. It keeps the raw public key in
 * key_, and the private key only inside the EVP_PKEY, which Key's destructor frees. sign signs
 * signed_text of an entry and stores the base64 result in sig. sample_entry and manifest_text
 * build the entries and manifests the tests share.
 */
#include "update/manifest_signer.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <vector>

#include "base/json.h"
#include "base/text.h"

namespace velumora::test {

struct TestSigner::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

// length goes in as the buffer size and comes back as the bytes written. Any failure aborts, so a
// constructed signer always holds a key.
TestSigner::TestSigner() : pkey_(std::make_unique<Key>()) {
  pkey_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  size_t length = key_.size();
  if (pkey_->pkey == nullptr || EVP_PKEY_get_raw_public_key(pkey_->pkey, key_.data(), &length) != 1) std::abort();
}

TestSigner::~TestSigner() = default;

std::string TestSigner::key_base64() const { return base64_encode(key_); }

std::string TestSigner::sign_base64(std::string_view message) const {
  std::vector<uint8_t> signature(update::kSignatureSize);
  size_t length = signature.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 takes no digest, hence the null type, and is signed in one pass. The && chain stops at
  // the first failure, and the context is freed either way.
  const bool signed_ok = ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey_->pkey) == 1 &&
                         EVP_DigestSign(ctx, signature.data(), &length,
                                        reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!signed_ok) std::abort();
  return base64_encode(signature);
}

update::Entry TestSigner::sign(update::Entry entry) const {
  entry.sig = sign_base64(update::signed_text(entry));
  return entry;
}

update::Entry sample_entry(std::string version) {
  update::Entry entry;
  entry.version = std::move(version);
  entry.url = "https://site.invalid/tai-xuong/Velumora-Setup-" + entry.version + ".exe";
  entry.size = 123456789;
  // Fixed text. Nothing here checks it against a file.
  entry.sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  entry.notes_vi = {"Sửa lỗi xuất tệp", "Nhanh hơn"};
  entry.notes_en = {"Export fixes", "Faster"};
  return entry;
}

std::string manifest_text(const update::Entry& entry) {
  const Json mac = {{"version", entry.version},   {"url", entry.url},
                    {"size", entry.size},         {"sha256", entry.sha256},
                    {"notes_vi", entry.notes_vi}, {"notes_en", entry.notes_en},
                    {"sig", entry.sig}};
  return json_text(Json{{"mac", mac}});
}

}  // namespace velumora::test
