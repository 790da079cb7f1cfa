// Ordered assembly of a job's output: numbered chunks arrive over
// concurrent requests in any order; each is written at the end of the file
// as soon as every chunk before it is written. The first failed write is
// stored in the job, which can then no longer finish. The only code that
// adds data to a job's file. Runs on the request's thread; the job's lock
// is held from the checks to the last write an insertion triggers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "export/job.h"

namespace velumora::exporting {

struct ExportRegistry;

// Looks the job up (404 "gone") and inserts `bytes` as chunk `seq` under
// its lock. Success means accepted: written, or waiting for an earlier seq.
// A failure may come from writing another chunk that this one let through.
Result<void, ExportError> store_chunk(ExportRegistry& registry, std::string_view id, uint64_t seq,
                                      std::string bytes);

// With the job's lock held: refuses (dropping the chunk, deleting a File
// chunk's file) a job that is gone (404 "gone"), has a stored error (as
// stored) or is done (409 "state"), and a seq already written or waiting
// (409 "dup_seq"); otherwise keeps the chunk and writes what is due. An
// early Bytes chunk waits in memory while the registry's waiting budget has
// room, else in a spill file beside the job's file; a spill that cannot be
// written answers this call (507 "disk_full" or 500 "io") and leaves the
// job unchanged.
Result<void, ExportError> insert_chunk(ExportJob& job, uint64_t seq, JobChunk chunk);

// With the job's lock held: writes the waiting chunks from next_seq on for
// as long as they follow each other. A failed write drops that chunk,
// leaves next_seq and bytes_written as they were, and becomes the job's
// stored error (507 "disk_full" when the storage is full, else 500 "io").
Result<void, ExportError> flush_chunks(ExportJob& job);

}  // namespace velumora::exporting
