/*
 * Vets a link before handing it to the desktop's opener.
 */
#include "desktop_api/open_url.h"

#include "base/text.h"
#include "url/url.h"

namespace velumora::desktop_api {

bool open_external_url(platform::Opener& opener, std::string_view text) {
  const auto parsed = url::parse_url(text);
  if (!parsed) return false;
  if (parsed->scheme != "http" && parsed->scheme != "https" && parsed->scheme != "mailto") return false;
  // The raw text is checked, not the normalised href, so a control character anywhere in it
  // refuses the link.
  if (has_control_character(text)) return false;
  return opener.open(parsed->href());
}

}  // namespace velumora::desktop_api
