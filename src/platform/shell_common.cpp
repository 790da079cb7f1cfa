#include "platform/shell_common.h"

#include <unistd.h>

#include <vector>

namespace velumora::platform {
namespace {

std::string current_dir() {
  std::vector<char> buffer(4096);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return {};
  return buffer.data();
}

}  // namespace

Result<SingleInstance::Outcome> claim_single_instance(Shell& shell, const Shell::SecondLaunchHandler& handler) {
  auto folder = shell.data_dir();
  if (!folder) return folder.error();
  return SingleInstance::claim(*folder, {}, current_dir(),
                               [&shell, handler](const std::vector<std::string>& args, const std::string& cwd) {
                                 shell.post([handler, args, cwd] { handler(args, cwd); });
                               });
}

}  // namespace velumora::platform
