// Where the application keeps its files on this system: the data folder
// ($XDG_DATA_HOME, else ~/.local/share) and the configuration folder
// ($XDG_CONFIG_HOME, else ~/.config), each joined with the identifier.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace velumora::platform {

Result<std::filesystem::path> user_data_dir(std::string_view identifier);
Result<std::filesystem::path> user_config_dir(std::string_view identifier);

}  // namespace velumora::platform
