#include "files/chunked_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>

#include "base/files.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "files/folder_paths.h"
#include "files/part_writer.h"

namespace velumora::files {
namespace {

constexpr uint64_t kChunkReadLimit = kChunkLimit + 1;
constexpr size_t kCopyBufferBytes = 8192;

// A body over its limit reads as "too_large"; everything else is a file
// system or connection failure.
FileError copy_error(const Error& error) {
  return error.code == "too_large" ? FileError::kTooLarge : disk_full_or_io(error);
}

}  // namespace

std::optional<uint64_t> parse_u64(std::string_view text) { return parse_decimal_u64(text); }

Result<uint64_t> copy_body_to_file(server::BodyReader& body, int fd, uint64_t limit) {
  std::array<char, kCopyBufferBytes> buffer;
  uint64_t copied = 0;
  while (copied < limit) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), limit - copied));
    auto got = body.read(std::span(buffer.data(), want));
    if (!got) return got.error();
    if (*got == 0) break;
    if (auto written = write_all(fd, std::string_view(buffer.data(), *got), "part file"); !written) {
      return written.error();
    }
    copied += *got;
  }
  return copied;
}

Result<uint64_t, FileError> write_folder_chunk(FolderRegistry& folders, PartFileSet& parts, std::string_view id,
                                               std::string_view rel, uint64_t off, bool last,
                                               std::optional<uint64_t> declared_length, server::BodyReader& body) {
  if (rel.empty()) return FileError::kBadPath;
  auto target = resolve_folder_path(folders, id, rel);
  if (!target) return target.error();
  if (declared_length && *declared_length > kChunkLimit) return FileError::kTooLarge;

  return write_part_chunk(parts, *target, off, last, chunk_body_fill(body, declared_length));
}

PartFill chunk_body_fill(server::BodyReader& body, std::optional<uint64_t> declared_length) {
  return [&body, declared_length](int fd) -> Result<uint64_t, FileError> {
    body.set_limit(kChunkReadLimit);
    auto copied = copy_body_to_file(body, fd, kChunkReadLimit);
    if (!copied) return copy_error(copied.error());
    if (*copied > kChunkLimit) return FileError::kTooLarge;
    if (declared_length && *copied != *declared_length) return FileError::kIo;
    return *copied;
  };
}

http::ApiReply write_chunk_reply(const Result<uint64_t, FileError>& result) {
  if (!result) return error_reply_for_code(result.error());
  return http::ApiReply{200, Json{{"ok", true}, {"size", *result}}};
}

}  // namespace velumora::files
