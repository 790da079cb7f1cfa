#include "files/chunked_write.h"

#include "base/text.h"
#include "files/folder_paths.h"
#include "files/part_writer.h"

namespace velumora::files {
namespace {

// How folder writes answer a body the body reader refused: over the limit
// is too large; a short body or a failed read loses bytes (io); a failed
// write is the file system's.
FileError body_error(const BodyFailure& failure) {
  switch (failure.error) {
    case BodyError::kTooLarge: return FileError::kTooLarge;
    case BodyError::kWrite: return disk_full_or_io(failure.cause);
    case BodyError::kLength:
    case BodyError::kRead:
    case BodyError::kBusy: return FileError::kIo;  // a stream into a file takes no memory budget
  }
  return FileError::kIo;
}

}  // namespace

std::optional<uint64_t> parse_u64(std::string_view text) { return parse_decimal_u64(text); }

Result<uint64_t, FileError> write_body_chunk(PartFileSet& parts, const PartTarget& target, uint64_t off, bool last,
                                             ByteSource& body) {
  // Refused before any file is touched.
  if (is_declared_too_large(body.declared_length(), kChunkLimit)) return FileError::kTooLarge;
  return write_part_chunk(parts, target, off, last, [&](int fd) -> Result<uint64_t, FileError> {
    auto copied = body.read_to_file(kChunkLimit, fd);
    if (!copied) return body_error(copied.error());
    return *copied;
  });
}

Result<uint64_t, FileError> write_folder_chunk(FolderRegistry& folders, PartFileSet& parts, std::string_view id,
                                               std::string_view rel, uint64_t off, bool last, ByteSource& body) {
  auto target = resolve_folder_file_target(folders, id, rel);
  if (!target) return target.error();
  return write_body_chunk(parts, *target, off, last, body);
}

}  // namespace velumora::files
