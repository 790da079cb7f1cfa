/*
 * Builds a test AssetTable from in-memory files. from_files compresses each file with
 * brotli_compress. The constructor then orders entries and displacements by a perfect hash over
 * the keys and points table_ at those members.
 */
#include "web/asset_fixture.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace velumora::web::test {

std::string brotli_compress(std::string_view bytes) {
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  std::string out(size, '\0');
  // Quality 5 and a 22-bit window are used. size starts as the worst-case bound, is overwritten
  // with the real length, and resize keeps that length.
  const bool ok =
      BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()),
                            &size, reinterpret_cast<uint8_t*>(out.data()));
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

FixtureTable FixtureTable::from_files(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<File> compressed;
  for (const auto& [key, bytes] : files) compressed.push_back({key, brotli_compress(bytes)});
  return FixtureTable(std::move(compressed));
}

FixtureTable::FixtureTable(std::vector<File> files) : files_(std::move(files)) {
  std::vector<std::string_view> keys;
  for (const File& file : files_) keys.push_back(file.key);
  auto hash = make_perfect_hash(keys);
  EXPECT_TRUE(hash.ok());
  if (!hash.ok()) return;
  for (size_t index : hash->order) entries_.push_back({files_[index].key, files_[index].stream});
  displacements_ = hash->displacements;
  table_.files = {hash->hash_key, displacements_, entries_};
}

}  // namespace velumora::web::test
