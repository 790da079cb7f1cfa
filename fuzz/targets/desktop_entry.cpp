// The name of an open-with application from its desktop entry's text: the
// user may pick any file that ends in ".desktop".
#include "fuzz_support.h"
#include "base/text.h"
#include "photos/desktop_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto name = velumora::photos::parse_desktop_entry_name(fuzz::as_text(data, size));
  if (name && !velumora::is_valid_utf8(*name)) abort();
  return 0;
}
