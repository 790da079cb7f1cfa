// A hand-built AssetTable over data the fixture owns, for tests of the
// table lookups and of asset_lookup. Streams are compressed the way the
// generator does it (brotli, 22-bit window) unless given raw.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "web/asset_table.h"

namespace velumora::web::test {

// Brotli stream of the bytes, 22-bit window.
std::string brotli_compress(std::string_view bytes);

class FixtureTable {
 public:
  struct File {
    std::string key;
    std::string stream;  // compressed
  };

  // Files given as key and uncompressed bytes.
  static FixtureTable from_files(const std::vector<std::pair<std::string, std::string>>& files);

  explicit FixtureTable(std::vector<File> files);
  FixtureTable(FixtureTable&&) = delete;  // the table points into the members

  const AssetTable& table() const { return table_; }

 private:
  std::vector<File> files_;
  std::vector<AssetEntry> entries_;
  std::vector<Displacement> displacements_;
  AssetTable table_;
};

}  // namespace velumora::web::test
