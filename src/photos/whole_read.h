// The one whole read of an original into memory for a request (photos/file
// and photos/decoded alike): the record's size is reserved in the byte
// budget (which waits up to its time-out and then over-commits) and taken
// from the program's memory budget (which answers busy after its time-out),
// in that order, before the volume is locked and the file read. Both stay
// held with the bytes, in an OriginalHold, until the bytes are dropped.
// Runs on the request's thread; may wait for the budgets and the volume.
#pragma once

#include <string>

#include "base/result.h"
#include "memory/budget.h"
#include "photos/record.h"
#include "photos/state.h"
#include "photos/volume.h"

namespace velumora::photos {

// What keeps a whole read's bytes counted; released when dropped.
struct OriginalHold {
  BudgetGuard guard;
  memory::MemoryCharge charge;
};

struct WholeOriginal {
  OriginalHold hold;
  std::string bytes;  // declared last: freed before the hold is released
};

enum class WholeReadFailure {
  kMissing,  // the read failed, whatever the error; nothing is held
  kBusy,     // the memory budget had no room within its time-out; nothing was read
};

// The whole file of `record` (whose size is at most kMaxWholeRead: the
// caller decides what larger ones get).
Result<WholeOriginal, WholeReadFailure> read_whole_original(PhotoState& photos, const Record& record);

}  // namespace velumora::photos
