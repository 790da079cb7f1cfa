// Chunked writes into a registered folder (route folders/write): the web
// application sends a file in chunks of at most 64 MiB, in order. The bytes
// collect in the target's part file; the last chunk renames it over the
// target, so a target is never seen half-written and a good file is never
// replaced by a partial one.
//
// Runs on request threads; several writes at once. The part file is
// registered (part_files.h) from just before it is created until it is
// renamed or discarded. A chunk is streamed through one 8 KiB buffer; the
// body is never held whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "files/file_error.h"
#include "files/folders.h"
#include "files/part_writer.h"
#include "http/api.h"
#include "server/http_server.h"

namespace velumora::files {

// Largest chunk: 64 MiB. Bodies are read through a limit one byte higher, so
// that a longer body shows itself whether or not it declared a length.
inline constexpr uint64_t kChunkLimit = 67108864;

// Decimal digits with one optional leading "+"; none for anything else or a
// value beyond 64 bits.
std::optional<uint64_t> parse_u64(std::string_view text);

// Copies the body into the open file until the body ends or `limit` bytes
// were copied; answers the count, or the first read or write error (a read
// error keeps the reader's code, "too_large" included).
Result<uint64_t> copy_body_to_file(server::BodyReader& body, int fd, uint64_t limit);

// The body of one chunk request as a fill for the part writer: the body is
// copied in 8 KiB steps through a limit of 64 MiB + 1, so that a longer
// body shows itself whether or not it declared a length. kTooLarge for more
// than 64 MiB, kIo for a count that differs from the declared length,
// kDiskFull or kIo for a failed read or write; the writer then discards
// the part file. The caller refuses a declared length over 64 MiB first.
// Every chunked upload (folder writes, photo uploads) uses this one rule.
PartFill chunk_body_fill(server::BodyReader& body, std::optional<uint64_t> declared_length);

// Writes one chunk of the file `rel` in folder `id` at offset `off` (0 starts
// the file anew; otherwise the part file must hold exactly `off` bytes) and,
// when `last`, moves the part file over the target. Answers the part file's
// size after this chunk. Errors: kBadPath (empty or refused rel), kNotFound,
// kGone, kTooLarge (declared or actual body over 64 MiB), kOffset (no part
// file, or one of another size), kDiskFull or kIo. A failed body read or
// write, a too long body and a body that differs from its declared length
// discard the whole part file: the client starts again at offset 0.
Result<uint64_t, FileError> write_folder_chunk(FolderRegistry& folders, PartFileSet& parts, std::string_view id,
                                               std::string_view rel,
                                               uint64_t off, bool last, std::optional<uint64_t> declared_length,
                                               server::BodyReader& body);

// {"ok": true, "size": n}, or the error's reply.
http::ApiReply write_chunk_reply(const Result<uint64_t, FileError>& result);

}  // namespace velumora::files
