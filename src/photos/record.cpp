/*
 * Derives content-based photo ids, turns modification times into milliseconds, recognises photo
 * extensions and places stored copies in the library. The id is the lower-case hex of the first 12
 * bytes of a file's SHA-256, hashed in fixed-size chunks; stored copies are spread over
 * sub-folders named by the id's first two hex digits.
 */
#include "photos/record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>

#include "base/digest.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace velumora::photos {
namespace {

constexpr std::string_view kPhotoExtensions[] = {"jpg", "png", "jpeg", "webp"};
constexpr size_t kIdDigestBytes = 12;
// Ties the id length to the digest prefix: 2 for "p_" plus two hex digits per byte, 2 + 24 = 26.
static_assert(kPhotoIdLength == 2 + 2 * kIdDigestBytes);

}  // namespace

bool is_photo_id(std::string_view text) {
  if (text.size() != kPhotoIdLength || !text.starts_with("p_")) return false;
  for (char c : text.substr(2)) {
    // Upper-case hex is refused, so each id has exactly one spelling.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<std::string, int> photo_id_of_file(const std::filesystem::path& path) {
  // Non-blocking and then checked, so that a pipe or device put in a
  // photo's place is refused instead of hanging the request on it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return errno;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kHashBufferBytes);
  Sha256 hash;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.get(), kHashBufferBytes);
    if (n < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    hash.update(std::string_view(buffer.get(), static_cast<size_t>(n)));
  }
  const Sha256Digest digest = hash.finish();
  return "p_" + hex_lower(std::span<const uint8_t>(digest.data(), kIdDigestBytes));
}

int64_t mtime_millis(int64_t seconds, int64_t nanoseconds) {
  if (nanoseconds < 0 || nanoseconds > 999'999'999) return 0;
  if (seconds < 0) return 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t extra = nanoseconds / 1'000'000;
  // Checked without computing seconds * 1000 first: with extra 999, seconds may be at most (max -
  // 999) / 1000, so the sum below stays within int64.
  if (seconds > (kMax - extra) / 1000) return 0;
  return seconds * 1000 + extra;
}

int64_t mtime_millis(const struct timespec& time) {
  return mtime_millis(static_cast<int64_t>(time.tv_sec), static_cast<int64_t>(time.tv_nsec));
}

std::optional<std::string_view> photo_extension(std::string_view extension) {
  // Longer text is refused before comparing, since no known extension exceeds four characters.
  if (extension.size() > 4) return std::nullopt;
  for (std::string_view known : kPhotoExtensions) {
    if (ascii_iequals(extension, known)) return known;
  }
  return std::nullopt;
}

std::optional<std::string_view> path_extension(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return std::nullopt;
  const size_t dot = name.rfind('.');
  // A dot at position 0 is a name like ".jpg", which has no extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  if (!is_valid_utf8(extension)) return std::nullopt;
  return extension;
}

std::optional<std::string_view> photo_extension_of_path(std::string_view path) {
  const auto extension = path_extension(path);
  if (!extension) return std::nullopt;
  return photo_extension(*extension);
}

std::filesystem::path stored_copy_path(const std::filesystem::path& library, std::string_view id,
                                       std::string_view extension) {
  std::string file_name(id);
  file_name += '.';
  file_name += extension;
  // For an id starting "p_3f" the sub-folder is "3f".
  return library / std::string(id.substr(2, 2)) / file_name;
}

}  // namespace velumora::photos
