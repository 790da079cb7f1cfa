// folders.json as found at start-up.
#include "fuzz_support.h"
#include "files/folder_registry.h"
#include "files/folders.h"
#include "base/data_files.h"
#include "base/folder_claim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velumora::files;
  const auto& folder = fuzz::scratch_folder();
  // The input is written as folders.json in the scratch folder, overwriting the last run's file,
  // so the registry loads it from disk.
  fuzz::write_file(folder / "folders.json", fuzz::as_text(data, size));
  FolderRegistry registry(folder, std::make_shared<velumora::DataFiles>(velumora::uncontested_folder_claim()));
  load_folder_registry(registry);
  // Each loaded id is looked up again and each path named.
  for (const auto& [id, path] : registry.folders) {
    (void)lookup_folder(registry, id);
    (void)folder_display_name(path);
  }
  (void)last_picked_folder(registry);
  return 0;
}
