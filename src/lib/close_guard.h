// The close guard: holds back closing the window "main", quitting and the
// end of the event loop while the web application reports an export and
// "general.confirmCloseWhileExporting" is not false. A held attempt raises
// the window and tells the page with the DOM event
// "velumora:close-requested"; an attempt more than 10 s after the first
// held one goes through. Main thread.
#pragma once

#include <chrono>

#include "lib/app.h"

namespace velumora::lib {

inline constexpr std::chrono::seconds kCloseGracePeriod{10};
inline constexpr std::string_view kCloseRequestedScript =
    "window.dispatchEvent(new Event('velumora:close-requested'))";

// True when the caller must hold the attempt back.
bool should_block_close(App& app);

}  // namespace velumora::lib
