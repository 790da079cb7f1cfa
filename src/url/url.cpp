#include "url/url.h"

#include <array>
#include <utility>

namespace velumora::url {
namespace {

// URL Standard, "special scheme": the schemes whose URLs have hosts parsed
// as domains, "\" read as "/", and (all but file) default ports.
constexpr std::array<std::pair<std::string_view, std::optional<uint16_t>>, 6> kSpecialSchemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  for (const auto& [name, port] : kSpecialSchemes) {
    if (name == scheme) return true;
  }
  return false;
}

std::optional<uint16_t> default_port_for(std::string_view scheme) {
  for (const auto& [name, port] : kSpecialSchemes) {
    if (name == scheme) return port;
  }
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::optional<uint16_t> Url::default_port() const { return default_port_for(scheme); }

// URL Standard, "URL serializer".
std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!has_opaque_path && path.starts_with("//")) {
    // Without "/." the first empty segment would read back as a host.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

}  // namespace velumora::url
