#include "base/process.h"
#include "platform/opener.h"

namespace velumora::platform {
namespace {

class XdgOpener final : public Opener {
 public:
  std::shared_ptr<const ChildRun> open_watched(std::string_view url) override {
    ProcessOptions options;
    options.null_stdin = true;
    auto started = start_detached({"xdg-open", std::string(url)}, options);
    if (!started) return nullptr;
    return *started;
  }
};

}  // namespace

Opener& system_opener() {
  static XdgOpener opener;
  return opener;
}

}  // namespace velumora::platform
