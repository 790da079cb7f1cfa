#include "photos/original_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "base/unique_fd.h"
#include "http/helpers.h"
#include "photos/index.h"
#include "photos/prefetch.h"
#include "photos/record.h"

namespace velumora::photos {
namespace {

// Bytes in memory together with what keeps them counted: the read-ahead's
// reservation or the byte budget's guard, released when the body goes.
class HeldBytesStream final : public server::BodyStream {
 public:
  using Hold = std::variant<Reservation, BudgetGuard>;
  HeldBytesStream(std::string bytes, Hold hold) : hold_(std::move(hold)), bytes_(std::move(bytes)) {}

  Result<size_t> read(std::span<char> out) override {
    const size_t n = std::min(out.size(), bytes_.size() - offset_);
    std::memcpy(out.data(), bytes_.data() + offset_, n);
    offset_ += n;
    return n;
  }

 private:
  Hold hold_;
  std::string bytes_;  // declared after the hold: freed before it is released
  size_t offset_ = 0;
};

OriginalFile held_bytes(std::string bytes, HeldBytesStream::Hold hold, std::string_view content_type) {
  const uint64_t length = bytes.size();
  return OriginalFile{std::make_unique<HeldBytesStream>(std::move(bytes), std::move(hold)), length, content_type};
}

// The open file from its first byte with the length it has now; kMissing
// when it cannot be opened or examined or is not a regular file (a pipe is
// refused at once, never waited on).
Result<OriginalFile, PhotoError> open_for_streaming(const Record& record, std::string_view content_type) {
  auto fd = open_regular_file(record.path, follow_links_of(record));
  if (!fd) return PhotoError::kMissing;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return PhotoError::kMissing;
  return OriginalFile{server::file_body_stream(fd->release()), static_cast<uint64_t>(st.st_size), content_type};
}

}  // namespace

std::string_view photo_content_type(std::string_view path) {
  const std::optional<std::string_view> extension = photo_extension_of_path(path);
  if (!extension) return "application/octet-stream";
  if (*extension == "png") return "image/png";
  if (*extension == "webp") return "image/webp";
  return "image/jpeg";  // "jpg" and "jpeg"
}

Result<OriginalFile, PhotoError> serve_photo_file(PhotoState& photos, std::string_view query) {
  const std::string id = http::query_param(query, "id").value_or(std::string());
  if (!is_photo_id(id)) return PhotoError::kBadRequest;
  const std::optional<Record> record = find_record(photos.index, id);
  if (!record) return PhotoError::kMissing;
  const std::string_view content_type = photo_content_type(record->path);

  if (const auto& prefetch = photos.prefetch.state()) {
    if (std::optional<Prefetched> hit = take_prefetched(*prefetch, id)) {
      return held_bytes(std::move(hit->bytes), std::move(hit->reservation), content_type);
    }
  }
  // The recorded size decides, not the file's current one.
  if (record->size > kMaxWholeRead) return open_for_streaming(*record, content_type);

  BudgetGuard guard = acquire_budget(photos.volumes->budget, record->size);
  Result<std::string> bytes = read_on_volume(*photos.volumes, record->path, follow_links_of(*record));
  if (!bytes) return PhotoError::kMissing;  // the guard goes with this return
  return held_bytes(std::move(*bytes), std::move(guard), content_type);
}

}  // namespace velumora::photos
