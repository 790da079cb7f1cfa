// The update manifest: its "mac" entry, the signed text and the judgement
// against a key, the running version and the site.
#include "fuzz_support.h"
#include "update/manifest.h"
#include "update/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velumora::update;
  const auto entry = parse_manifest_entry(fuzz::as_text(data, size));
  if (!entry) return 0;
  (void)signed_text(*entry);
  (void)parse_version(entry->version);
  VerifyingKey key{};
  key[0] = 1;
  (void)judge_entry(*entry, key, "1.3.0", "https://site.invalid");
  return 0;
}
