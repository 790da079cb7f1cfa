// photos.json: the strict reader, and the index written back from what it read.
#include "fuzz_support.h"
#include "photos/index_reader.h"
#include "photos/index_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velumora::photos;
  const auto records = parse_index_text(fuzz::as_text(data, size));
  if (!records) return 0;
  // What the writer makes of them reads back as the same records.
  const auto again = parse_index_text(index_text(*records));
  if (!again || *again != *records) abort();
  return 0;
}
