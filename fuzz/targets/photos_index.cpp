// photos.json: the strict reader, and the index written back from what it
// read, whole and from the texts kept between saves.
#include <iterator>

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
  // The texts kept between saves make the same bytes, also after a change
  // and a removal.
  IndexTextCache kept;
  if (kept.text(*records) != index_text(*records)) abort();
  if (!records->empty()) {
    RecordMap changed = *records;
    changed.begin()->second.name += "\x01\"";
    kept.mark(changed.begin()->first);
    const auto last = std::prev(changed.end());
    kept.mark(last->first);
    if (changed.size() > 1) changed.erase(last);
    if (kept.text(changed) != index_text(changed)) abort();
  }
  return 0;
}
