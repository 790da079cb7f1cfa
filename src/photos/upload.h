// Upload of originals (route photos/put): the web application sends an
// original's bytes in chunks of at most 64 MiB, in order; they collect in
// the stored copy's part file through the chunk protocol of every chunked
// upload (files/chunked_write.h: the one body reader and the one part-file
// writer), and the last chunk renames it over the stored copy in the
// library folder and records it as a copy record. Nothing of an
// upload lives in memory between its requests: its state is the part file
// and its entry in folder-parts.json.
//
// Runs on request threads; chunks of different files at once. The body is
// streamed into the part file in 8 KiB steps, never held whole. The index
// lock is taken only to record the finished copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/byte_source.h"
#include "base/result.h"
#include "files/folders.h"
#include "photos/index.h"
#include "photos/photo_error.h"

namespace velumora::photos {

// Display names keep at most this many characters (Unicode scalar values).
inline constexpr size_t kMaxNameCharacters = 255;

// One chunk, as the route read it from the query.
struct UploadChunk {
  std::string id;               // a photo id; the content is not hashed
  std::string_view extension;   // canonical: "jpg", "jpeg", "png" or "webp"
  uint64_t off = 0;             // where the chunk starts in the file
  std::string name;             // cut to 255 characters; may be empty
  bool last = false;            // "last" is exactly "1"
};

// The first 255 characters of valid UTF-8 text.
std::string cut_name(std::string_view name);

// Writes one chunk into the part file of the stored copy under `library`
// and, for the last chunk, records the finished copy under the chunk's id
// (replacing any record, a link record included; its file is not touched).
// Answers the file's size after this chunk. Errors: kTooLarge (declared or
// actual body over 64 MiB), kOffset (the chunk does not continue a part
// file of this run, or another write of the same copy is in progress),
// kDiskFull or kIo (file system; a body that differs from its declared
// length; photos.json may not be written, and then nothing is touched), or
// the failed save's error (the record then stays in memory).
// A failed body read or write, or a body too large, discards the part file.
Result<uint64_t, PhotoError> upload_chunk(PhotoIndex& index, files::PartFileSet& parts,
                                          const std::filesystem::path& library, const UploadChunk& chunk,
                                          ByteSource& body);

}  // namespace velumora::photos
