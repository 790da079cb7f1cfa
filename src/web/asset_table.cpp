/*
 * Reads the embedded asset table. It finds an entry through the table's perfect-hash map and then
 * inflates that entry's brotli stream into a new string on every call. It also joins the
 * table-wide script hashes with those listed for one page. The decoder state lives for one decode
 * only and is destroyed by the unique_ptr deleter on every return path.
 */
#include "web/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace velumora::web {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// RFC 7932. The whole stream must decode, and nothing may follow it.
std::optional<std::string> decode_brotli(std::string_view compressed) {
  // Null allocator functions and a null opaque pointer select the library's default allocation.
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;
  std::string out;
  // Most streams shrink their file, so the compressed size is a floor for
  // the first allocation; the buffer doubles as needed.
  out.resize(std::max<size_t>(compressed.size(), 1));
  size_t used = 0;
  size_t available_in = compressed.size();
  auto next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  for (;;) {
    // When the last call filled the buffer, doubling gives the decoder room. A 10-byte stream, for
    // example, gets 10, then 20, then 40 bytes of output space.
    if (used == out.size()) out.resize(out.size() * 2);
    size_t available_out = out.size() - used;
    auto next_out = reinterpret_cast<uint8_t*>(out.data() + used);
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // The decoder lowered available_out by what it wrote, so the total decoded so far is the
    // buffer size minus what remains free.
    used = out.size() - available_out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // Fails on a decoder error, on NEEDS_MORE_INPUT (which a truncated stream ends with), and on
    // input bytes left over after the stream's end.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    // Drops the unused tail left by doubling.
    out.resize(used);
    return out;
  }
}

}  // namespace

std::optional<std::string> asset_get(const AssetTable& table, std::string_view key) {
  const AssetEntry* entry = table.files.find(key);
  if (entry == nullptr) return std::nullopt;
  return decode_brotli(entry->value);
}

std::span<const AssetEntry> asset_iter(const AssetTable& table) { return table.files.entries; }

std::vector<std::string_view> asset_script_hashes(const AssetTable& table, std::string_view page_key) {
  // Table-wide hashes come first and page hashes after; an unknown page key adds nothing.
  std::vector<std::string_view> hashes(table.script_hashes.begin(), table.script_hashes.end());
  if (const auto* page = table.page_script_hashes.find(page_key))
    hashes.insert(hashes.end(), page->value.begin(), page->value.end());
  return hashes;
}

}  // namespace velumora::web
