// Hands a link to the desktop's default handler (browser, mail program).
// The Linux implementation runs xdg-open with the link as its one argument,
// never through a shell, and reaps it in the background. Thread-safe.
#pragma once

#include <string_view>

namespace velumora::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Starts the handler program; its own result is not awaited. True when it
  // was started.
  virtual bool open(std::string_view url) = 0;
};

Opener& system_opener();

}  // namespace velumora::platform
