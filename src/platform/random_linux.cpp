/*
 * Calls getrandom until every byte is in, since one call may return fewer bytes than asked.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/random.h"

namespace velumora::platform {
namespace {

class GetrandomSource final : public RandomSource {
 public:
  Result<void> fill(std::span<uint8_t> out) override {
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
      if (n < 0) {
        // A signal interrupting the call is retried, not reported.
        if (errno == EINTR) continue;
        // Bytes written before the failure stay in the buffer.
        return fail("random", std::strerror(errno));
      }
      done += static_cast<size_t>(n);
    }
    return {};
  }
};

}  // namespace

RandomSource& system_random() {
  static GetrandomSource source;
  return source;
}

}  // namespace velumora::platform
