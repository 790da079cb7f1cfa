// The list of part files an earlier run left (folder-parts.json).
#include "fuzz_support.h"
#include "files/part_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velumora::files;
  const auto file = fuzz::scratch_folder() / "folder-parts.json";
  fuzz::write_file(file, fuzz::as_text(data, size));
  if (const auto parts = read_part_list(file)) {
    for (const auto& part : *parts) (void)part_path_of(part);
  }
  return 0;
}
