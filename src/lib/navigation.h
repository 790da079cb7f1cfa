// What the main window's web view may do: load the program's own pages,
// open links to other sites in the default browser, and nothing else. One
// decision serves navigations, new-window requests and downloads. Main
// thread; the decision itself has no side effects.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/opener.h"
#include "url/url.h"

namespace velumora::lib {

struct NavigationDecision {
  enum class Kind { kLoadInside, kRefuse, kOpenOutside };
  Kind kind = Kind::kRefuse;
  std::string url;  // kOpenOutside: what to open

  bool operator==(const NavigationDecision&) const = default;
};

// http://127.0.0.1 on the server's port (80 when the URL names none).
bool is_own_server_url(const url::Url& url, uint16_t server_port);

// No host, or a host naming this machine by name or as ::1 / 127.0.0.1.
bool is_local_host(const url::Url& url);

NavigationDecision classify_navigation(const url::Url& url, uint16_t server_port);

// The web view's hooks; each takes the address as the view reports it (a
// text that does not parse as a URL is refused).
bool on_navigation(platform::Opener& opener, uint16_t server_port, std::string_view address);
void on_new_window(platform::Opener& opener, uint16_t server_port, std::string_view address);
bool allow_download(uint16_t server_port, std::string_view address);

}  // namespace velumora::lib
