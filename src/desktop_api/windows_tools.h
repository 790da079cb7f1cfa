// The two Windows tools the installer drives: "reg.exe" for the uninstall
// entry and "powershell.exe" for shortcuts and stopping other copies. Each
// runs from an argument vector (never through a shell) and is waited for on
// the calling thread. Where the tools do not exist, as on Linux, starting
// them fails and the callers carry on as the procedures say.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velumora::desktop_api {

// Runs "reg.exe" with `args`; true when it started and exited with status 0.
bool run_reg(const std::vector<std::string>& args);

// Runs "powershell.exe -NoProfile -NonInteractive -Command <script>"; true
// when it started and exited with status 0.
bool run_powershell(const std::string& script);

// `text` made safe between single quotes in a PowerShell command: every
// single quote is doubled. PowerShell also closes a single-quoted string on
// the typographic quotes U+2018, U+2019, U+201A and U+201B (common in names
// such as O’Brien), so those are doubled too. No quotes are added around it.
std::string powershell_quote(std::string_view text);

}  // namespace velumora::desktop_api
