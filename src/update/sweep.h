// The start-up sweep of the updates folder: installer files of versions
// this program has already reached, and anything else that is not an
// installer file, are deleted. Runs once on the main thread during start-up,
// and only when the verifying key is present.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "update/version.h"

namespace velumora::update {

// Installer names: "Velumora-Setup-{version}.exe", and ".exe.part" while a
// download is unfinished.
inline constexpr std::string_view kInstallerPrefix = "Velumora-Setup-";

// Whether the file named `name` stays: an installer file (or its part file)
// whose version is newer than `current`. Any file stays when `current` is
// none.
bool keeps_update_file(std::string_view name, const std::optional<Version>& current);

// Deletes every file of `folder` that keeps_update_file does not keep
// against the running version. A folder that cannot be listed is left
// alone; a failed deletion is ignored; sub-folders are never deleted.
void sweep_updates_folder(const std::filesystem::path& folder);

}  // namespace velumora::update
