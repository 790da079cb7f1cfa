#include "desktop_api/open_url.h"

#include "url/url.h"

namespace velumora::desktop_api {
namespace {

// C0 controls, DEL and C1 controls (U+0080..U+009F are C2 80..C2 9F).
bool has_control_character(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

bool open_external_url(platform::Opener& opener, std::string_view text) {
  const auto parsed = url::parse_url(text);
  if (!parsed) return false;
  if (parsed->scheme != "http" && parsed->scheme != "https" && parsed->scheme != "mailto") return false;
  if (has_control_character(text)) return false;
  return opener.open(parsed->href());
}

}  // namespace velumora::desktop_api
