// asset_gen: builds the embedded asset table from the web application's
// build output.
//
//   asset_gen <dist folder> <output .cpp>
//
// Writes two files: the C++ index (<output .cpp>) and, next to it, the data
// (<output> with the extension ".bin"): every file's brotli stream, one
// after the other in table order. The index pulls the data into the object
// file with the assembler's ".incbin" (the build passes the folder with
// -Wa,-I). The product embeds about 32 MB of streams: as an array literal
// the compiler would parse and fold one initialiser per byte, which takes
// minutes and gigabytes of memory; .incbin copies the bytes in well under a
// second, and the index left for the compiler is a few thousand lines.
//
// The output depends only on the folder's contents: files are taken in
// byte order of their keys, compression is deterministic, and the perfect
// hash tries a fixed sequence of seeds. Exit status 0 on success, 1 with a
// message on the error stream otherwise (unreadable folder or file, a file
// brotli cannot take, an output that cannot be written).

#include <brotli/encode.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/digest.h"
#include "base/files.h"
#include "base/result.h"
#include "base/text.h"
#include "server/http_server.h"
#include "web/asset_hash.h"
#include "web/script_hashes.h"

namespace velumora::tools {
namespace {

namespace fs = std::filesystem;

// Every stream carries this window; the decoder's memory depends on it.
constexpr int kWindowBits = 22;
// Best compression: the files change rarely and the streams ship in every
// copy of the program. The work is spread over all cores.
constexpr int kQuality = BROTLI_MAX_QUALITY;

struct SourceFile {
  std::string key;  // "/" + relative path with "/" separators
  fs::path path;
};

struct Asset {
  std::string key;
  std::string stream;  // brotli
};

// Walks `folder` (already on `ancestors`), following links to folders; a
// folder that is its own ancestor is a loop and fails the walk.
Result<void> walk_folder(const fs::path& root, const fs::path& folder, std::vector<std::pair<dev_t, ino_t>>& ancestors,
                         std::vector<SourceFile>& files) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail("io", "cannot read " + path.string() + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) {
      const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
      if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) {
        return fail("io", "a folder link loops back to its own folder: " + path.string());
      }
      ancestors.push_back(id);
      if (auto walked = walk_folder(root, path, ancestors, files); !walked) return walked;
      ancestors.pop_back();
      continue;
    }
    if (!S_ISREG(st.st_mode)) return fail("io", "not a regular file: " + path.string());
    files.push_back({"/" + path.lexically_relative(root).generic_string(), path});
  }
  if (ec) return fail("io", "cannot list " + folder.string() + ": " + ec.message());
  return {};
}

// Every regular file below `root`, in byte order of the keys. Links are
// followed, to files and to folders alike; a link loop, a file that cannot
// be read and anything but files and folders fail the build rather than
// leave an asset out.
Result<std::vector<SourceFile>> list_files(const fs::path& root) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("io", "not a readable folder: " + root.string());
  std::vector<SourceFile> files;
  std::vector<std::pair<dev_t, ino_t>> ancestors{{st.st_dev, st.st_ino}};
  if (auto walked = walk_folder(root, root, ancestors, files); !walked) return walked.error();
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
  return files;
}

// RFC 7932 §9.1: WBITS 22 is the bit 1 then the three bits 5; then one
// last, empty meta-block (ISLAST 1, ISLASTEMPTY 1). The encoder writes the
// empty input with a 16-bit window instead, which the table must not hold.
constexpr char kEmptyStream22[] = {0x3b};

Result<std::string> compress(std::string_view bytes) {
  if (bytes.empty()) return std::string(kEmptyStream22, sizeof kEmptyStream22);
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) return fail("internal", "file too large for brotli");
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(kQuality, kWindowBits, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return fail("internal", "brotli failed");
  }
  out.resize(size);
  return out;
}

// The server sends every field of a response in one head of bounded size;
// a page whose policy (one hash per inline script) outgrows it could never
// be served, so it fails the build instead. The other headers of a page's
// answer (status line, type, cache rule, ETag, the two fixed headers, date,
// length, connection) take well under this allowance.
constexpr size_t kOtherPageHeadBytes = 1024;

Result<void> check_page_head(const SourceFile& file, std::string_view bytes) {
  if (!file.key.ends_with(".html")) return {};
  const size_t policy = web::content_security_policy(bytes).size();
  if (policy > server::kResponseFieldLimit || policy + kOtherPageHeadBytes > server::kResponseHeadLimit) {
    return fail("too_large", "the response headers of " + file.key + " would not fit the server's limit (" +
                                 std::to_string(policy) + " bytes of Content-Security-Policy)");
  }
  return {};
}

std::string script_hash(std::string_view bytes) {
  const Sha256Digest digest = sha256(bytes);
  return "'sha256-" + base64_encode(digest) + "'";
}

struct Compressed {
  std::vector<Asset> assets;               // in key order
  std::vector<std::string> script_hashes;  // sorted
};

// Reads and compresses every file, on all cores; results land by index, so
// the scheduling never shows in the output.
Result<Compressed> compress_all(const std::vector<SourceFile>& files) {
  std::vector<Asset> assets(files.size());
  std::vector<std::string> hashes(files.size());
  std::vector<std::optional<Error>> errors(files.size());
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i = next++; i < files.size(); i = next++) {
      auto bytes = read_file(files[i].path);
      if (!bytes) {
        errors[i] = bytes.error();
        continue;
      }
      if (auto fits = check_page_head(files[i], *bytes); !fits) {
        errors[i] = fits.error();
        continue;
      }
      auto stream = compress(*bytes);
      if (!stream) {
        errors[i] = Error{stream.error().code, stream.error().message + ": " + files[i].path.string()};
        continue;
      }
      assets[i] = {files[i].key, std::move(*stream)};
      if (files[i].key.ends_with(".js")) hashes[i] = script_hash(*bytes);
    }
  };
  {
    std::vector<std::jthread> workers;
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) workers.emplace_back(work);
  }
  for (const auto& error : errors) {
    if (error) return *error;
  }
  Compressed out{std::move(assets), {}};
  for (auto& hash : hashes) {
    if (!hash.empty()) out.script_hashes.push_back(std::move(hash));
  }
  std::sort(out.script_hashes.begin(), out.script_hashes.end());
  return out;
}

// A C++ string literal for any bytes: printable ASCII as it is, the rest as
// three-digit octal escapes (which never run into a following digit).
std::string cpp_literal(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
      out += c;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
    }
  }
  return out + "\"";
}

// The blob as one hidden symbol of read-only data; the object file holds the
// bytes, the compiler never sees them.
std::string blob_symbol(size_t blob_size, const std::string& blob_name) {
  return "extern \"C\" const char velumora_asset_blob[" + std::to_string(blob_size) +
         "];\n\n"
         "asm(\".pushsection .rodata.velumora_assets,\\\"a\\\",@progbits\\n\"\n"
         "    \".globl velumora_asset_blob\\n\"\n"
         "    \".hidden velumora_asset_blob\\n\"\n"
         "    \".type velumora_asset_blob, @object\\n\"\n"
         "    \"velumora_asset_blob:\\n\"\n"
         "    \".incbin \\\"" +
         blob_name +
         "\\\"\\n\"\n"
         "    \".size velumora_asset_blob, . - velumora_asset_blob\\n\"\n"
         "    \".popsection\\n\");\n\n";
}

std::string file_map(const std::vector<Asset>& slots, const web::PerfectHash& hash) {
  std::string out = "constexpr Displacement kDisplacements[] = {\n";
  for (const auto& d : hash.displacements) {
    out += "    {" + std::to_string(d.d1) + "u, " + std::to_string(d.d2) + "u},\n";
  }
  out += "};\n\nconstexpr AssetEntry kEntries[] = {\n";
  size_t offset = 0;
  for (const Asset& asset : slots) {
    out += "    {{" + cpp_literal(asset.key) + ", " + std::to_string(asset.key.size()) + "}, {velumora_asset_blob + " +
           std::to_string(offset) + ", " + std::to_string(asset.stream.size()) + "}},\n";
    offset += asset.stream.size();
  }
  return out + "};\n\n";
}

std::string make_index(const std::vector<Asset>& slots, const web::PerfectHash& hash,
                       const std::vector<std::string>& script_hashes, const std::string& blob_name) {
  size_t blob_size = 0;
  for (const Asset& asset : slots) blob_size += asset.stream.size();
  std::string out =
      "// Generated by asset_gen from the web application's build output. Do not edit.\n"
      "#include \"web/asset_table.h\"\n\n";
  // An empty blob would be a zero-length array; an empty folder has none.
  if (blob_size > 0) out += blob_symbol(blob_size, blob_name);
  out += "namespace velumora::web {\nnamespace {\n\n";
  if (!slots.empty()) out += file_map(slots, hash);
  if (!script_hashes.empty()) {
    out += "constexpr std::string_view kScriptHashes[] = {\n";
    for (const auto& h : script_hashes) out += "    " + cpp_literal(h) + ",\n";
    out += "};\n\n";
  }
  out += "constexpr AssetTable kTable{\n";
  if (slots.empty()) {
    out += "    .files = {},\n";
  } else {
    out += "    .files = {.hash_key = " + std::to_string(hash.hash_key) +
           "ULL, .displacements = kDisplacements, .entries = kEntries},\n";
  }
  out += script_hashes.empty() ? "    .script_hashes = {},\n" : "    .script_hashes = kScriptHashes,\n";
  out += "    .page_script_hashes = {},\n};\n\n}  // namespace\n\n";
  out += "const AssetTable& embedded_assets() { return kTable; }\n\n}  // namespace velumora::web\n";
  return out;
}

Result<void> generate(const fs::path& dist, const fs::path& output) {
  auto files = list_files(dist);
  if (!files) return files.error();
  auto compressed = compress_all(*files);
  if (!compressed) return compressed.error();

  std::vector<std::string_view> keys;
  for (const Asset& asset : compressed->assets) keys.push_back(asset.key);
  auto hash = web::make_perfect_hash(keys);
  if (!hash) return hash.error();
  std::vector<Asset> slots;
  slots.reserve(keys.size());
  for (size_t index : hash->order) slots.push_back(std::move(compressed->assets[index]));

  if (auto made = create_folders(output.parent_path().empty() ? fs::path(".") : output.parent_path()); !made) {
    return made.error();
  }
  fs::path blob = output;
  blob.replace_extension(".bin");
  std::string blob_bytes;
  for (const Asset& asset : slots) blob_bytes += asset.stream;
  if (auto written = write_file_atomic(blob, blob_bytes); !written) return written.error();
  return write_file_atomic(output, make_index(slots, *hash, compressed->script_hashes, blob.filename().string()));
}

}  // namespace
}  // namespace velumora::tools

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: asset_gen <dist folder> <output .cpp>\n");
    return 1;
  }
  const auto done = velumora::tools::generate(argv[1], argv[2]);
  if (!done) {
    std::fprintf(stderr, "asset_gen: %s\n", done.error().message.c_str());
    return 1;
  }
  return 0;
}
