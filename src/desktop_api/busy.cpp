/*
 * Stores the page's report, then clears the close guard's first-held time under its mutex.
 */
#include "desktop_api/busy.h"

namespace velumora::desktop_api {

void set_exporting(BusyState& busy, bool exporting) {
  busy.exporting.store(exporting);
  std::lock_guard lock(busy.mutex);
  busy.first_held.reset();
}

}  // namespace velumora::desktop_api
