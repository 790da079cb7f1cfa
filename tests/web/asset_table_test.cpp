/*
 * Tests the layers below the lookup: asset_get's exact-key match and brotli decoding, how shared
 * and per-page script hashes merge, the perfect hash that gives each key a slot, and the seeded
 * key hash. The EmbeddedAssets tests then compare the generated table with the folder named by
 * VELUMORA_TEST_WEB_DIST, file by file. They also check its script hashes and one page's policy.
 */
#include "web/asset_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "base/digest.h"
#include "base/files.h"
#include "base/text.h"
#include "web/asset_fixture.h"
#include "web/assets.h"

namespace velumora::web {
namespace {

namespace fs = std::filesystem;
using test::brotli_compress;
using test::FixtureTable;
using namespace std::string_view_literals;

// Keys match byte for byte, with no "/" added, no case folding, no backslash conversion and no
// prefix or trailing-slash match. The empty key finds nothing, while an empty file decodes to an
// empty string rather than nullopt.
TEST(AssetGet, FindsExactKeysOnly) {
  const auto fixture =
      FixtureTable::from_files({{"/index.html", "<!doctype html>"}, {"/a/b.svg", "<svg/>"}, {"/empty", ""}});
  struct Case {
    std::string_view key;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"/index.html", "<!doctype html>"}, {"/a/b.svg", "<svg/>"},         {"/empty", ""},
      {"index.html", std::nullopt},       {"/INDEX.html", std::nullopt},  {"/a\\b.svg", std::nullopt},
      {"/a/b.sv", std::nullopt},          {"/index.html/", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(asset_get(fixture.table(), c.key), c.bytes);
  }
}

// The constructor takes ready-made streams, unlike from_files, so entries can hold damaged data.
TEST(AssetGet, BrokenStreamsAnswerNothing) {
  const std::string text(5000, 'x');
  const std::string good = brotli_compress(text);
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x5A;
  const FixtureTable fixture({
      {"/good", good},
      {"/truncated", good.substr(0, good.size() - 1)},
      {"/trailing", good + "!"},
      {"/garbage", "not brotli at all"},
      {"/empty-stream", ""},
  });
  EXPECT_EQ(asset_get(fixture.table(), "/good"), text);
  // Each damaged stream must give nullopt rather than partial text: one byte short, one byte past
  // the end, not brotli at all, or no bytes.
  for (std::string_view key : {"/truncated", "/trailing", "/garbage", "/empty-stream"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(asset_get(fixture.table(), key), std::nullopt);
  }
}

// The repetitive text of at least 3,000,000 bytes shrinks to under a hundredth of that, as the
// ASSERT checks. Decoding must therefore grow its output far beyond the stream's length.
TEST(AssetGet, DecodesFilesFarLargerThanTheirStream) {
  std::string big;
  // i % 97 cycles through only 97 distinct lines, which keeps the input highly compressible.
  for (int i = 0; big.size() < 3'000'000; ++i) big += "dòng " + std::to_string(i % 97) + "\n";
  const auto fixture = FixtureTable::from_files({{"/big.txt", big}});
  ASSERT_LT(fixture.table().files.entries[0].value.size() * 100, big.size());
  EXPECT_EQ(asset_get(fixture.table(), "/big.txt"), big);
}

// The shared list comes first, then the page's own hashes. A key absent from page_script_hashes
// gets the shared list alone.
TEST(AssetScriptHashes, AppendsThePageListToTheTableList) {
  constexpr std::string_view kShared[] = {"'sha256-a'", "'sha256-b'"};
  constexpr std::string_view kPage[] = {"'sha256-p'"};
  const StaticMapEntry<std::span<const std::string_view>> entries[] = {{"/index.html", kPage}};
  // With one entry and one zero displacement, every key maps to slot 0. Only comparing the stored
  // key can keep "/setup.html" from taking the "/index.html" hashes.
  const Displacement displacements[] = {{0, 0}};
  AssetTable table;
  table.script_hashes = kShared;
  table.page_script_hashes = {0, displacements, entries};
  EXPECT_EQ(asset_script_hashes(table, "/index.html"),
            (std::vector<std::string_view>{"'sha256-a'", "'sha256-b'", "'sha256-p'"}));
  EXPECT_EQ(asset_script_hashes(table, "/setup.html"), (std::vector<std::string_view>{"'sha256-a'", "'sha256-b'"}));
}

// order[slot] is the index of the key placed in that slot. There is one displacement per group of
// up to five keys: 2500 keys give (2500 + 4) / 5 = 500, and 6 keys give 2.
TEST(PerfectHash, EveryKeyHasItsOwnSlot) {
  for (size_t count : {1u, 2u, 5u, 6u, 2500u}) {
    SCOPED_TRACE(count);
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) names.push_back("/library/typo/k" + std::to_string(i * 7919) + ".svg");
    const std::vector<std::string_view> keys(names.begin(), names.end());
    const auto hash = make_perfect_hash(keys);
    ASSERT_TRUE(hash.ok());
    ASSERT_EQ(hash->order.size(), count);
    EXPECT_EQ(hash->displacements.size(), (count + 4) / 5);
    for (size_t slot = 0; slot < count; ++slot) {
      // Sending every key back to the slot that order gave it proves the mapping is one-to-one.
      EXPECT_EQ(perfect_hash_slot(keys[hash->order[slot]], hash->hash_key, hash->displacements, count), slot);
    }
    // The same keys give the same parameters.
    const auto again = make_perfect_hash(keys);
    EXPECT_EQ(again->hash_key, hash->hash_key);
    EXPECT_EQ(again->order, hash->order);
  }
}

// Two equal keys cannot have two slots, so building fails. With a count of zero, perfect_hash_slot
// has no slot to answer.
TEST(PerfectHash, RefusesRepeatedKeys) {
  const std::vector<std::string_view> keys = {"/a", "/b", "/a"};
  EXPECT_FALSE(make_perfect_hash(keys).ok());
  EXPECT_EQ(perfect_hash_slot("/a", 1, {}, 0), std::nullopt);
}

TEST(AssetHash, DependsOnSeedAndEveryByte) {
  const uint64_t base = asset_hash("/assets/app.js", 1);
  EXPECT_EQ(asset_hash("/assets/app.js", 1), base);
  EXPECT_NE(asset_hash("/assets/app.js", 2), base);
  EXPECT_NE(asset_hash("/assets/app.JS", 1), base);
  // The sv suffix keeps the trailing NUL in the view; a plain literal would stop at it.
  EXPECT_NE(asset_hash("/assets/app.js\0"sv, 1), base);
  EXPECT_NE(asset_hash("", 1), asset_hash(std::string_view("\0", 1), 1));
}

// --- the generated table against its source folder -------------------------

std::map<std::string, std::string> dist_files() {
  // Keys are built as the generator builds them: "/" plus the path relative to the folder, with
  // "/" separators.
  const fs::path root = VELUMORA_TEST_WEB_DIST;
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file())
      files["/" + entry.path().lexically_relative(root).generic_string()] = *read_file(entry.path());
  }
  return files;
}

// Equal counts, every folder file decoding to its own bytes, and every entry mapping back to a
// folder file together show the table holds exactly the folder.
TEST(EmbeddedAssets, HoldsEveryFileOfTheWebFolder) {
  const AssetTable& table = embedded_assets();
  const auto files = dist_files();
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(asset_iter(table).size(), files.size());
  for (const auto& [key, bytes] : files) {
    SCOPED_TRACE(key);
    EXPECT_EQ(asset_get(table, key), bytes);
  }
  for (const AssetEntry& entry : asset_iter(table)) {
    SCOPED_TRACE(entry.key);
    EXPECT_TRUE(files.contains(std::string(entry.key)));
    // A brotli stream header announcing a 22-bit window (RFC 7932 §9.1).
    ASSERT_FALSE(entry.value.empty());
    // asset_gen writes a hand-made one-byte stream for empty files because the encoder picks
    // another window for them. This check would catch such an entry.
    EXPECT_EQ(entry.value[0] & 0x0F, 0x0B);
  }
}

// One "'sha256-<base64>'" item per ".js" file, sorted as strings, like the sort in asset_gen's
// compress_all.
TEST(EmbeddedAssets, ScriptHashesAreThoseOfTheJsFilesInByteOrder) {
  std::vector<std::string> expected;
  for (const auto& [key, bytes] : dist_files()) {
    if (key.ends_with(".js")) expected.push_back("'sha256-" + base64_encode(sha256(bytes)) + "'");
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_FALSE(expected.empty());
  const AssetTable& table = embedded_assets();
  EXPECT_EQ(std::vector<std::string>(table.script_hashes.begin(), table.script_hashes.end()), expected);
  // 53 = 8 for "'sha256-", 44 base64 characters for a 32-byte digest, and the closing quote.
  for (std::string_view hash : table.script_hashes) EXPECT_EQ(hash.size(), 53u);
  // The generator leaves page_script_hashes empty, so every page gets just the shared list.
  EXPECT_TRUE(table.page_script_hashes.entries.empty());
  EXPECT_EQ(asset_script_hashes(table, "/index.html").size(), expected.size());
}

TEST(EmbeddedAssets, KeysAreExact) {
  const AssetTable& table = embedded_assets();
  EXPECT_TRUE(asset_get(table, "/index.html")->starts_with("<!doctype html>"));
  // "/assets" and "/assets/" name a folder, not a file, so neither is a key.
  for (std::string_view key : {"index.html", "/INDEX.html", "/Index.html", "/album", "/assets/", "/assets", ""}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(asset_get(table, key), std::nullopt);
  }
}

TEST(EmbeddedAssets, PagesAdmitExactlyTheirInlineScripts) {
  // Hashes computed outside this program from web/dist: the theme script,
  // the desktop-edition module and the CRLF script, over LF line ends.
  const auto response = serve_asset("/index.html", *asset_get(embedded_assets(), "/index.html"), std::nullopt);
  std::string policy;
  for (const auto& header : response.headers) {
    if (header.name == "Content-Security-Policy") policy = header.value;
  }
  // The page's inline-script hashes must follow 'wasm-unsafe-eval' directly and end before
  // style-src, so no other hash can sit between them.
  EXPECT_TRUE(
      policy.starts_with("default-src 'self'; script-src 'self' 'wasm-unsafe-eval' "
                         "'sha256-1r7xsbBU/ymPyuvsUTcyp0stSARsCRFdYMwOu25Z4b0=' "
                         "'sha256-qDk6iipsWrvsnBcK0eDGQrSMLQGt8XZE4kVqtnl+Zzk=' "
                         "'sha256-TT8mny+D9FoD+Ncpt0ZksB1tPS0Vh9fodxDO9KeXOww='; style-src "))
      << policy;
}

}  // namespace
}  // namespace velumora::web
