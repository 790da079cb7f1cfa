// settings.json as found at start-up.
#include "fuzz_support.h"
#include "base/json_file.h"
#include "desktop_api/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velumora;
  const auto file = fuzz::scratch_folder() / "settings.json";
  fuzz::write_file(file, fuzz::as_text(data, size));
  // Whatever the file holds, the reader must give an object; anything else aborts.
  const Json value = read_json_object_file(file);
  if (!value.is_object()) abort();
  (void)desktop_api::read_language_setting(fuzz::scratch_folder());
  return 0;
}
