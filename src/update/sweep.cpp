/*
 * Decides by file name which files in the updates folder to keep, and unlinks the rest.
 * sweep_updates_folder parses the running version once and asks keeps_update_file about each
 * entry; version_text_of strips the installer prefix and either ending, and only a version that
 * parses and is above the running one keeps a file.
 */
#include "update/sweep.h"

#include <unistd.h>

#include "base/text.h"

namespace velumora::update {
namespace {

constexpr std::string_view kInstallerEnding = ".exe";
constexpr std::string_view kPartEnding = ".exe.part";

// The version text of an installer name, or none for a name that is not one.
std::optional<std::string_view> version_text_of(std::string_view name) {
  if (!name.starts_with(kInstallerPrefix)) return std::nullopt;
  const std::string_view rest = name.substr(kInstallerPrefix.size());
  // The bound makes sure rest holds the whole ending: "Velumora-Setup-1.2.3.exe.part" gives
  // "1.2.3", while "Velumora-Setup-.exe.part" gives empty text, which parse_version refuses.
  if (rest.size() > kPartEnding.size() - 1 && name.ends_with(kPartEnding)) {
    return rest.substr(0, rest.size() - kPartEnding.size());
  }
  if (rest.size() < kInstallerEnding.size()) return std::nullopt;
  if (name.ends_with(kInstallerEnding)) return rest.substr(0, rest.size() - kInstallerEnding.size());
  return std::nullopt;
}

}  // namespace

bool keeps_update_file(std::string_view name, const std::optional<Version>& current) {
  const auto version_text = version_text_of(name);
  if (!version_text) return false;
  const auto version = parse_version(*version_text);
  if (!version) return false;
  // When the running version does not parse, every installer name with a parsable version stays.
  if (!current) return true;
  return *version > *current;
}

void sweep_updates_folder(const std::filesystem::path& folder) {
  const auto current = parse_version(kRunningVersion);
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // A folder that cannot be opened, or a failed step, sets ec and ends the loop.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    // A name that is not an installer name, or whose version is not above the running one, falls
    // through to the unlink.
    if (keeps_update_file(utf8_lossy(path.filename().native()), current)) continue;
    // unlink, not remove: a folder here is left alone.
    (void)::unlink(path.c_str());
  }
}

}  // namespace velumora::update
