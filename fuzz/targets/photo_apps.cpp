// photo-apps.json: the strict reader, and the list written back from what
// it read.
#include "fuzz_support.h"
#include "photos/apps_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velumora::photos;
  const auto entries = parse_apps_text(fuzz::as_text(data, size));
  if (!entries) return 0;
  const auto again = parse_apps_text(apps_text(*entries));
  if (!again || *again != *entries) abort();
  return 0;
}
