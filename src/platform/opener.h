// Hands a link to the desktop's default handler (browser, mail program).
// The Linux implementation runs xdg-open with the link as its one argument,
// never through a shell, and reaps it in the background. Thread-safe.
#pragma once

#include <memory>
#include <string_view>

#include "base/process.h"

namespace velumora::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Starts the handler program; its own result is not awaited. The answer
  // tells while it still runs; null when it could not be started.
  virtual std::shared_ptr<const ChildRun> open_watched(std::string_view url) = 0;
  // True when the handler program was started.
  bool open(std::string_view url) { return open_watched(url) != nullptr; }
};

Opener& system_opener();

}  // namespace velumora::platform
