// The list of part files an earlier run left (folder-parts.json).
#include "fuzz_support.h"
#include "files/part_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velumora::files;
  if (const auto parts = parse_part_list(fuzz::as_text(data, size))) {
    for (const auto& part : *parts) (void)part_path_of(part);
  }
  return 0;
}
