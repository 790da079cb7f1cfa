// Removes the web-view variables of another platform from the process
// environment at start: every variable whose name, upper-cased in ASCII,
// begins with "WEBVIEW2_". Values are never looked at. Call before any
// other thread starts (the environment is not thread-safe).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velumora::lib {

bool is_webview2_variable(std::string_view name);

// Removes every such variable from the environment; answers their names.
std::vector<std::string> remove_webview2_variables();

}  // namespace velumora::lib
