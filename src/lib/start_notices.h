// What the window shell says about start-up, in the menu's language
// (English for "general.language" "en", Vietnamese otherwise): the heading
// of a failed start's dialog, and the word of a launch that found the
// program already running for its data folder.
#pragma once

#include <optional>
#include <string>

#include "lib/app.h"
#include "platform/shell.h"

namespace velumora::lib {

// The notices for a "general.language" value (absent: none set).
platform::StartNotices start_notices_for(const std::optional<std::string>& language);

// The notices in the language settings.json asks for, read as the menu
// reads it; Vietnamese when the data folder cannot be resolved.
platform::StartNotices start_notices(App& app);

}  // namespace velumora::lib
