#include "photos/prefetch.h"

namespace velumora::photos {

void stop_prefetch(PrefetchState& state) {
  {
    std::lock_guard lock(state.mutex);
    state.stop = true;
  }
  state.changed.notify_all();
}

}  // namespace velumora::photos
