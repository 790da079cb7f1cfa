// The op "band": one band of pixel rows, rendered by the web application,
// converted through the job's colour table and encoded as TIFF strips or
// baseline JPEG MCU rows, stored as the job's piece number seq. The job's
// lock is held only to check it and take a snapshot; conversion and
// encoding run on the shared pool, so bands of one job proceed together
// and are put back in order when stored. Request threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_source.h"
#include "base/json.h"
#include "base/result.h"
#include "export/format.h"
#include "export/job.h"
#include "pool/thread_pool.h"

namespace velumora::exporting {

struct ExportRegistry;

// Most pixel bytes one band may carry: 2^28.
inline constexpr uint64_t kMaxBandBytes = uint64_t{1} << 28;

// Whether rows [y, y + rows) make a band of the job: whole units (8 rows of
// a JPEG job, rows_per_strip of a TIFF job) starting on a unit, inside the
// image; only the band that ends the image may be shorter. A file job has
// no bands. 400 "bad_request" otherwise.
Result<void, ExportError> check_band_rows(const ExportFormat& format, uint64_t y, uint64_t rows);

// The first `size` bytes of slot `index` of the slot table; 400
// "bad_request" for an index out of range or a slot shorter than `size`.
// `spare` is a buffer done with, whose memory is used when it is large
// enough.
Result<std::string, ExportError> read_slot(ExportRegistry& registry, uint64_t index, uint64_t size,
                                           std::string spare = {});

// The strips joined into one buffer (allocated once) and the reply listing
// their lengths in order.
struct StripReply {
  std::string joined;
  Json reply;  // {"strips": [lengths]}
};
StripReply strip_lengths_reply(const std::vector<std::vector<uint8_t>>& strips);

// Where a band's pixels come from: slot `index` of the slot table, `len`
// bytes long, or else the request body. An index or length that was given
// but unreadable is none here, and answered 400 "bad_request" once the job
// and the band were found good.
struct BandSlot {
  std::optional<uint64_t> index;
  std::optional<uint64_t> len;
};

// One band: rows [y, y + rows) of job `job`, stored as its piece `seq`.
struct BandRequest {
  std::string job;
  uint64_t seq = 0;
  uint64_t y = 0;
  uint64_t rows = 0;
  std::optional<BandSlot> slot;  // none: the pixels are the body
};

// The whole op: the band's pixels from its slot or from `body`, converted
// and encoded on `pool` and stored. Replies {"strips": [...]} for TIFF,
// {"bytes": n} for JPEG.
Result<Json, ExportError> band_op(ExportRegistry& registry, pool::ThreadPool& pool, const BandRequest& request,
                                  ByteSource& body);

}  // namespace velumora::exporting
