/*
 * Strips environment variables whose names begin with WEBVIEW2_ in any ASCII case. Names are
 * collected first and unset after the scan.
 */
#include "lib/env_cleanup.h"

#include <cstdlib>

#include "base/text.h"

extern char** environ;

namespace velumora::lib {

bool is_webview2_variable(std::string_view name) { return starts_with_ascii_ci(name, "WEBVIEW2_"); }

std::vector<std::string> remove_webview2_variables() {
  std::vector<std::string> names;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (is_webview2_variable(name)) names.emplace_back(name);
  }
  // Unsetting inside the scan would change environ while it is being walked, so removal waits
  // until every name has been copied out.
  for (const auto& name : names) ::unsetenv(name.c_str());
  return names;
}

}  // namespace velumora::lib
