/*
 * Receives one chunk of an uploaded original into the stored copy's part file and, on the last
 * chunk, records the finished copy in the photo index. upload_chunk checks that the index file may
 * be written and hands the body to the shared chunk writer, mapping its errors onto photo errors.
 * After the last chunk it stats the renamed copy and saves a copy record built from that stat.
 */
#include "photos/upload.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/text.h"
#include "files/chunked_write.h"
#include "photos/library.h"

namespace velumora::photos {
namespace {

// Only the three file errors that have a photo counterpart keep their meaning; every other value
// becomes kIo.
PhotoError photo_error_of(files::FileError error) {
  switch (error) {
    case files::FileError::kOffset: return PhotoError::kOffset;
    case files::FileError::kTooLarge: return PhotoError::kTooLarge;
    case files::FileError::kDiskFull: return PhotoError::kDiskFull;
    default: return PhotoError::kIo;
  }
}

}  // namespace

std::string cut_name(std::string_view name) {
  size_t characters = 0;
  // The loop counts lead bytes. In "é" (bytes C3 A9) only C3 counts.
  for (size_t i = 0; i < name.size(); ++i) {
    // Each character starts with a byte that is not a continuation byte.
    if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80 && ++characters > kMaxNameCharacters) {
      // The cut falls just before the lead byte of the 256th character, so a multi-byte character
      // is never split. A name of 300 ASCII letters keeps its first 255.
      return std::string(name.substr(0, i));
    }
  }
  return std::string(name);
}

Result<uint64_t, PhotoError> upload_chunk(PhotoIndex& index, files::PartFileSet& parts,
                                          const std::filesystem::path& library, const UploadChunk& chunk,
                                          ByteSource& body) {
  // A copy the index could not record would only be left behind.
  if (auto allowed = index.data_files->may_write(index.file); !allowed) return photo_io_error(allowed.error());
  const files::PartTarget target = stored_copy_target(library, chunk.id, chunk.extension);
  const std::filesystem::path stored = target.path();
  auto written = files::write_body_chunk(parts, target, chunk.off, chunk.last, body);
  if (!written) return photo_error_of(written.error());
  // A chunk before the last answers the size the writer reported so far.
  if (!chunk.last) return *written;

  const auto status = stat_regular_file(stored, kStoredCopyLinks);
  if (!status) return photo_io_error(status.error());
  const struct stat& st = *status;
  Record record;
  record.path = utf8_lossy(stored.native());
  record.copy = true;
  // An empty name falls back to the id and extension: id "abc" with "jpg" gives "abc.jpg".
  record.name = chunk.name.empty() ? chunk.id + "." + std::string(chunk.extension) : chunk.name;
  record.size = static_cast<uint64_t>(st.st_size);
  record.mtime = mtime_millis(st.st_mtim);
  if (auto saved = put_record_and_save(index, chunk.id, std::move(record)); !saved) return saved.error();
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace velumora::photos
