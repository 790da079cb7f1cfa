// Another local user's move against the single-instance rule: binding the
// abstract socket name that stood for a data folder too long for a socket
// path, before the program starts.
#pragma once

#include <filesystem>

#include "base/unique_fd.h"

namespace velumora::test {

// The listening socket; invalid when the name was already taken.
UniqueFd squat_abstract_name(const std::filesystem::path& folder);

}  // namespace velumora::test
