/*
 * Occupies the abstract Unix socket name derived from a folder path by binding and listening on
 * it; if bind or listen fails, it answers an invalid descriptor instead.
 */
#include "support/abstract_socket.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "base/digest.h"
#include "base/text.h"

namespace velumora::test {

UniqueFd squat_abstract_name(const std::filesystem::path& folder) {
  const std::string name =
      "velumora-" + hex_lower(std::string_view(reinterpret_cast<const char*>(sha256(folder.string()).data()), 16));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The length counts only the leading zero byte and the name. The zeroed address supplies that
  // byte, which makes the name abstract.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd.get(), 1) != 0) {
    return UniqueFd();
  }
  return fd;
}

}  // namespace velumora::test
