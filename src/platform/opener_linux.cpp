/*
 * Starts xdg-open detached, its standard input from the null device, and reports only whether it
 * started.
 */
#include "base/process.h"
#include "platform/opener.h"

namespace velumora::platform {
namespace {

class XdgOpener final : public Opener {
 public:
  bool open(std::string_view url) override {
    ProcessOptions options;
    options.null_stdin = true;
    return start_detached({"xdg-open", std::string(url)}, options).ok();
  }
};

}  // namespace

Opener& system_opener() {
  static XdgOpener opener;
  return opener;
}

}  // namespace velumora::platform
