#include "desktop_api/open_url.h"

#include "base/text.h"
#include "url/url.h"

namespace velumora::desktop_api {

std::shared_ptr<const ChildRun> open_external_url_watched(platform::Opener& opener, std::string_view text) {
  const auto parsed = url::parse_url(text);
  if (!parsed) return nullptr;
  if (parsed->scheme != "http" && parsed->scheme != "https" && parsed->scheme != "mailto") return nullptr;
  if (has_control_character(text)) return nullptr;
  return opener.open_watched(parsed->href());
}

bool open_external_url(platform::Opener& opener, std::string_view text) {
  return open_external_url_watched(opener, text) != nullptr;
}

}  // namespace velumora::desktop_api
