#include "base/set_aside.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/shell_log.h"
#include "base/text.h"

namespace velumora {
namespace {

namespace fs = std::filesystem;

// The number n of a copy named "{first}.{n}": decimal, no leading zero,
// from 2 to the largest 64-bit number; none for every other name. Every
// number next_copy makes is in that range, so every copy made is counted.
std::optional<uint64_t> copy_number(std::string_view name, std::string_view first) {
  if (name.size() <= first.size() + 1 || !name.starts_with(first) || name[first.size()] != '.') return std::nullopt;
  const std::string_view digits = name.substr(first.size() + 1);
  // parse_decimal_u64 takes a sign and leading zeros; no copy name has them.
  if (digits.front() < '1' || digits.front() > '9') return std::nullopt;
  const auto number = parse_decimal_u64(digits);
  if (!number || *number < 2) return std::nullopt;
  return number;
}

// The numbers of the numbered copies in `folder`, lowest first.
std::vector<uint64_t> numbered_copies(const fs::path& folder, std::string_view first) {
  std::vector<uint64_t> numbers;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return numbers;
  while (const dirent* entry = ::readdir(dir)) {
    if (const auto number = copy_number(entry->d_name, first)) numbers.push_back(*number);
  }
  ::closedir(dir);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

fs::path numbered(const fs::path& first, uint64_t number) {
  fs::path path = first;
  path += "." + std::to_string(number);
  return path;
}

// rename without replacing what stands at `to`: EEXIST then.
int rename_new(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without RENAME_NOREPLACE: a hard link never replaces.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// The next name: the first copy's when free, else one past the highest
// numbered copy; none when that copy holds the largest number.
std::optional<fs::path> next_copy(const fs::path& folder, const fs::path& first) {
  struct stat st {};
  if (::lstat(first.c_str(), &st) != 0 && errno == ENOENT) return first;
  const std::vector<uint64_t> numbers = numbered_copies(folder, first.filename().native());
  if (numbers.empty()) return numbered(first, 2);
  if (numbers.back() == UINT64_MAX) return std::nullopt;
  return numbered(first, numbers.back() + 1);
}

void prune_numbered_copies(const fs::path& folder, const fs::path& first) {
  std::vector<uint64_t> numbers = numbered_copies(folder, first.filename().native());
  for (size_t i = 0; i + kKeptNumberedCopies < numbers.size(); ++i) {
    ::unlink(numbered(first, numbers[i]).c_str());
  }
}

}  // namespace

std::optional<fs::path> set_aside_unparsable(const fs::path& file) {
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  fs::path first = file;
  first.replace_extension("json.bad");
  const std::string file_text = utf8_lossy(file.native());
  // Another process may take a name between the choice and the rename:
  // choose again.
  constexpr int kAttempts = 16;
  fs::path copy;
  int error = EEXIST;
  for (int attempt = 0; attempt < kAttempts && error == EEXIST; ++attempt) {
    const auto next = next_copy(folder, first);
    if (!next) {
      tell_in_shell_log_and_error_stream(folder, "không đọc được " + file_text +
                                                     ", cũng không cất được nó: số bản cất đã tới " +
                                                     utf8_lossy(numbered(first, UINT64_MAX).native()));
      return std::nullopt;
    }
    copy = *next;
    error = rename_new(file, copy);
  }
  if (error != 0) {
    tell_in_shell_log_and_error_stream(folder, "không đọc được " + file_text + ", cũng không cất được nó sang " +
                                                   utf8_lossy(copy.native()) + ": " + std::strerror(error));
    return std::nullopt;
  }
  prune_numbered_copies(folder, first);
  tell_in_shell_log_and_error_stream(folder,
                                     "không đọc được " + file_text + ", đã cất nó sang " + utf8_lossy(copy.native()));
  return copy;
}

void tell_unparsable_left(const fs::path& file) {
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  tell_in_shell_log_and_error_stream(folder, "không đọc được " + utf8_lossy(file.native()) +
                                                 "; để nguyên nó, vì lần chạy này không giữ thư mục dữ liệu");
}

}  // namespace velumora
