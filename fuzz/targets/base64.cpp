// Base64 of the update signature and key.
#include "fuzz_support.h"
#include "update/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto bytes = velumora::update::base64_decode(fuzz::as_text(data, size));
  if (bytes && bytes->size() > size) abort();
  return 0;
}
