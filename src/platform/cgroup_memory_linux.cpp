/*
 * Finds the memory limit of the process's control group from the texts of /proc/self/cgroup and
 * /proc/self/mountinfo. memory_group picks the group path, and hierarchy_mount finds where that
 * hierarchy is mounted and which of its folders is mounted there. group_folder joins the two.
 * cgroup_memory_limit then reads the limit file there and in each parent up to the mount point,
 * keeping the smallest. An unreadable file or an unparsable value contributes nothing.
 */
#include "platform/cgroup_memory_linux.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velumora::platform {
namespace {

// Limits at or above this are "no limit": cgroup v1 writes its page
// counter's maximum (2^63 - 1 rounded down to a page) for an unset limit.
constexpr uint64_t kNoLimit = uint64_t{1} << 62;

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  // At least one part always results: "" gives one empty part, and "a,,b" gives "a", "" and "b".
  for (;;) {
    const size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool has_item(std::string_view list, std::string_view item) {
  const auto items = split(list, ',');
  return std::find(items.begin(), items.end(), item) != items.end();
}

// mountinfo writes space, tab, newline and backslash in paths as \ooo.
std::string unescape_octal(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // i + 3 < size means three characters follow the backslash. A backslash without three octal
    // digits is copied as is.
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string_view digits = text.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        // For example "\040" gives 4*8 + 0 = 32, a space.
        out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

struct Group {
  bool v2 = false;
  std::string path;  // inside its hierarchy, from "/"
};

// The memory controller's group (v1), else the unified group (v2).
std::optional<Group> memory_group(std::string_view proc_cgroup) {
  std::optional<Group> unified;
  for (std::string_view line : split(proc_cgroup, '\n')) {
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    // Lines without two colons are skipped, such as the empty one after the final newline.
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string path(line.substr(second + 1));
    // A v1 line like "4:cpu,memory:/a" wins at once. A v2 line "0::/a" is only kept, so the memory
    // hierarchy wins wherever it appears.
    if (has_item(controllers, "memory")) return Group{false, path};
    if (id == "0" && controllers.empty()) unified = Group{true, path};
  }
  return unified;
}

struct Mount {
  std::string root;         // the hierarchy's folder mounted there
  std::filesystem::path point;
};

std::optional<Mount> hierarchy_mount(std::string_view mountinfo, bool v2) {
  for (std::string_view line : split(mountinfo, '\n')) {
    const auto fields = split(line, ' ');
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    // Before "-" come id, parent, device, root and mount point; after it come type, source and
    // super options. So at least three fields must follow the dash.
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
    const std::string_view type = dash[1];
    const std::string_view options = dash[3];
    const bool wanted = v2 ? type == "cgroup2" : (type == "cgroup" && has_item(options, "memory"));
    if (wanted) return Mount{unescape_octal(fields[3]), unescape_octal(fields[4])};
  }
  return std::nullopt;
}

// The group's folder under the mount: the group's path made relative to
// the folder mounted (a container may see only part of the hierarchy).
std::filesystem::path group_folder(const Mount& mount, const std::string& path) {
  std::string_view rest = path;
  const std::string_view root = mount.root == "/" ? std::string_view() : std::string_view(mount.root);
  // The boundary test keeps root "/docker/ab" from matching "/docker/abc/x". With root
  // "/docker/abc" that path becomes "/x", then "x", joined under the mount point.
  if (!root.empty() && rest.starts_with(root) && (rest.size() == root.size() || rest[root.size()] == '/')) {
    rest.remove_prefix(root.size());
  }
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return rest.empty() ? mount.point : mount.point / rest;
}

std::optional<uint64_t> read_limit(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!in || !std::getline(in, text)) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only a number at the start of the first line counts. Values at or above kNoLimit are treated
  // as unset.
  if (ec != std::errc() || end == text.data() || value >= kNoLimit) return std::nullopt;  // "max" too
  return value;
}

std::string read_text(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::optional<uint64_t> cgroup_memory_limit(std::string_view proc_cgroup, std::string_view mountinfo) {
  const auto group = memory_group(proc_cgroup);
  if (!group) return std::nullopt;
  const auto mount = hierarchy_mount(mountinfo, group->v2);
  if (!mount) return std::nullopt;
  const char* file = group->v2 ? "memory.max" : "memory.limit_in_bytes";
  std::optional<uint64_t> smallest;
  std::filesystem::path folder = group_folder(*mount, group->path);
  for (;;) {
    // Limits fold into the minimum: 2 GiB on the group and 1 GiB on its parent give 1 GiB.
    if (const auto limit = read_limit(folder / file)) smallest = smallest ? std::min(*smallest, *limit) : *limit;
    // The walk ends at the mount point. The other tests end it at a filesystem root, where
    // parent_path returns the path itself.
    if (folder == mount->point || !folder.has_relative_path()) break;
    const std::filesystem::path parent = folder.parent_path();
    if (parent == folder) break;
    folder = parent;
  }
  return smallest;
}

std::optional<uint64_t> own_cgroup_memory_limit() {
  return cgroup_memory_limit(read_text("/proc/self/cgroup"), read_text("/proc/self/mountinfo"));
}

}  // namespace velumora::platform
