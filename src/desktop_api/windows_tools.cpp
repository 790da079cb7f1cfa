#include "desktop_api/windows_tools.h"

#include <array>

#include "base/process.h"

namespace velumora::desktop_api {
namespace {

bool succeeds(const std::vector<std::string>& argv) {
  // The tools never read input; their chatter on standard output is of no use.
  ProcessOptions options;
  options.null_stdin = true;
  options.null_stdout = true;
  const auto status = run_process(argv, options);
  return status && *status == 0;
}

// U+2018, U+2019, U+201A, U+201B in UTF-8: PowerShell's other single quotes.
constexpr std::array<std::string_view, 4> kTypographicQuotes = {"\u2018", "\u2019", "\u201A", "\u201B"};

}  // namespace

bool run_reg(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"reg.exe"};
  argv.insert(argv.end(), args.begin(), args.end());
  return succeeds(argv);
}

bool run_powershell(const std::string& script) {
  return succeeds({"powershell.exe", "-NoProfile", "-NonInteractive", "-Command", script});
}

std::string powershell_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\'') {
      out += "''";
      ++i;
      continue;
    }
    bool quoted = false;
    for (std::string_view quote : kTypographicQuotes) {
      if (text.substr(i).starts_with(quote)) {
        out += quote;
        out += quote;
        i += quote.size();
        quoted = true;
        break;
      }
    }
    if (!quoted) out += text[i++];
  }
  return out;
}

}  // namespace velumora::desktop_api
