// Chunked writes into a registered folder (route folders/write): the web
// application sends a file in chunks of at most 64 MiB, in order. The bytes
// collect in the target's part file; the last chunk renames it over the
// target, so a target is never seen half-written and a good file is never
// replaced by a partial one.
//
// Runs on request threads; several writes at once, one at a time per
// target. The part file is handled by the one part writer (part_writer.h);
// the body is streamed into it from a byte source (base/byte_source.h; the
// one body reader behind it), never held whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/byte_source.h"
#include "base/result.h"
#include "files/file_error.h"
#include "files/folders.h"
#include "files/part_writer.h"

namespace velumora::files {

// Largest chunk: 64 MiB.
inline constexpr uint64_t kChunkLimit = 67108864;

// Decimal digits with one optional leading "+"; none for anything else or a
// value beyond 64 bits.
std::optional<uint64_t> parse_u64(std::string_view text);

// One chunk of `target` (whose folder the caller has resolved and checked)
// read from a request body of at most 64 MiB, through the part
// writer (write_part_chunk): the chunk protocol of folder writes, for every
// chunked upload. Answers the part file's size after this chunk. Errors:
// kTooLarge (declared or actual body over 64 MiB; a declared one before
// anything is touched), kOffset (another write of the target in progress,
// no part file of this run, or one of another size), kIo (a failed body read,
// or a body that differs from its declared length), kDiskFull or kIo (file
// system). A failed chunk discards the whole part file: the client starts
// again at offset 0.
Result<uint64_t, FileError> write_body_chunk(PartFileSet& parts, const PartTarget& target, uint64_t off, bool last,
                                             ByteSource& body);

// write_body_chunk into the file `rel` of folder `id`, resolved as a file
// to create (resolve_folder_file_target). Further errors, before anything
// else: kBadPath (empty or refused rel, a part-file name, or a place in the
// program's data folder), kNotFound, kGone.
Result<uint64_t, FileError> write_folder_chunk(FolderRegistry& folders, PartFileSet& parts, std::string_view id,
                                               std::string_view rel, uint64_t off, bool last, ByteSource& body);

}  // namespace velumora::files
