// Ordered assembly of a job's output: numbered chunks arrive over
// concurrent requests in any order; each is written at the end of the file
// as soon as every chunk before it is written. The first failed write of
// the job's file is stored in the job, which can then no longer finish.
// The only code that adds data to a job's file. Runs on the request's
// thread; the job's lock is held from the checks to the last write an
// insertion triggers, but never while an appended piece is still arriving:
// a piece streams, unlocked, into the job's file when it is the next one
// and into a spill file of its own otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "export/job.h"
#include "memory/budget.h"

namespace velumora::exporting {

struct ExportRegistry;

// Looks the job up (404 "gone") and inserts `bytes` as chunk `seq` under
// its lock. Success means accepted: written, or waiting for an earlier seq.
// A failure may come from writing another chunk that this one let through.
// `charge` counts the bytes in the program's memory budget, and stays with
// them while they wait in memory.
Result<void, ExportError> store_chunk(ExportRegistry& registry, std::string_view id, uint64_t seq,
                                      std::string bytes, memory::MemoryCharge charge = {});

// Where a piece's bytes go as they arrive; a failure stops the piece.
using PieceSink = std::function<Result<void, ExportError>(std::string_view bytes)>;
// Reads a whole piece into `sink`, in order: its length, or the first
// failure: the body's (413 "too_large", 400 "bad_request") or the sink's.
using PieceReader = std::function<Result<uint64_t, ExportError>(const PieceSink& sink)>;

// Pieces declared this small are read whole and inserted as bytes (which
// wait in memory within the budgets when early); larger ones stream.
inline constexpr uint64_t kSmallPiece = memory::kSmallBuffer;

// The op "append": piece `seq` of the job, from `read`, never held whole
// in memory unless small. The answers and their order are those of reading
// the whole body and then calling store_chunk: a refused piece is still
// read, so that a body that breaks its rules is answered as such. While it
// streams, the seq counts as taken (409 "dup_seq" to another), finish
// answers 409 "missing_seq", and an abort or sweep ends it with 404 "gone".
// A piece cut short leaves the job as it was. A failed write of the job's
// file is stored in the job; a spill file's is answered only.
Result<void, ExportError> append_piece(ExportRegistry& registry, std::string_view id, uint64_t seq,
                                       std::optional<uint64_t> declared, const PieceReader& read);

// With the job's lock held: refuses (dropping the chunk, deleting a File
// chunk's file) a job that is gone (404 "gone"), has a stored error (as
// stored) or is done (409 "state"), and a seq already written or waiting
// or arriving (409 "dup_seq"); otherwise keeps the chunk and writes what is
// due. An early Bytes chunk waits in memory while the registry's waiting
// budget and the program's memory budget have room (keeping the charge it
// brought), else in a spill file beside the job's file; a spill that cannot be
// written answers this call (507 "disk_full" or 500 "io") and leaves the
// job unchanged.
Result<void, ExportError> insert_chunk(ExportJob& job, uint64_t seq, JobChunk chunk);

// With the job's lock held: writes the waiting chunks from next_seq on for
// as long as they follow each other. A failed write drops that chunk,
// leaves next_seq and bytes_written as they were, and becomes the job's
// stored error (507 "disk_full" when the storage is full, else 500 "io").
Result<void, ExportError> flush_chunks(ExportJob& job);

}  // namespace velumora::exporting
