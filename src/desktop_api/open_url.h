// The one way the program hands a link to the desktop's default handler.
#pragma once

#include <string_view>

#include "platform/opener.h"

namespace velumora::desktop_api {

// Parses `text` as an absolute URL; only http, https and mailto links
// without control characters are opened, in their normalised form. True
// when the opener was started.
bool open_external_url(platform::Opener& opener, std::string_view text);

}  // namespace velumora::desktop_api
