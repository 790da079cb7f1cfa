#include "photos/original_file.h"

#include <sys/stat.h>

#include <string>
#include <utility>

#include "base/files.h"
#include "photos/record.h"

namespace velumora::photos {

std::string_view photo_content_type(std::string_view path) {
  const std::optional<std::string_view> extension = photo_extension_of_path(path);
  if (!extension) return "application/octet-stream";
  if (*extension == "png") return "image/png";
  if (*extension == "webp") return "image/webp";
  return "image/jpeg";  // "jpg" and "jpeg"
}

Result<OriginalFile, PhotoError> open_photo_file(PhotoState& photos, std::string_view id) {
  auto original = read_original(photos, id);
  if (!original) return original.error() == OriginalFailure::kBusy ? PhotoError::kBusy : PhotoError::kMissing;
  OriginalFile file;
  file.content_type = photo_content_type(original->record.path);
  if (original->bytes) {
    file.length = original->bytes->bytes.size();
    file.bytes = std::move(original->bytes);
    return file;
  }
  // Too large to hold: the open file, never blocked by a pipe, a regular
  // file only, with the length it has now.
  auto fd = open_regular_file(original->record.path, follow_links_of(original->record));
  if (!fd) return PhotoError::kMissing;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return PhotoError::kMissing;
  file.file = std::move(*fd);
  file.length = static_cast<uint64_t>(st.st_size);
  return file;
}

}  // namespace velumora::photos
