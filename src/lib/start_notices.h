// What the window shell says about start-up, in the menu's language
// (English for "general.language" "en", Vietnamese otherwise): the heading
// of a failed start's dialog, the text under it for each failure and the
// dialog's button, the notice of a start without the single-instance
// check, and the word of a launch that found the program already running
// for its data folder. Every such text of both languages is here.
#pragma once

#include <optional>
#include <string>

#include "lib/app.h"
#include "platform/shell.h"
#include "platform/start_failure.h"

namespace velumora::lib {

// The notices for a "general.language" value (absent: none set).
platform::StartNotices start_notices_for(const std::optional<std::string>& language);

// The notices in the language settings.json asks for, read as the menu
// reads it; Vietnamese when the data folder cannot be resolved.
platform::StartNotices start_notices(App& app);

}  // namespace velumora::lib
