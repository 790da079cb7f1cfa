/*
 * Both copiers wrap the system part copier: one counts copies and fails them after a countdown,
 * the other runs a test hook after each successful copy.
 */
#include "support/fake_part_copier.h"

#include <unistd.h>

namespace velumora::test {

void FailingPartCopier::fail_copies_after(int successful) {
  std::lock_guard lock(mutex_);
  copies_left_ = successful;
}

void FailingPartCopier::heal() {
  std::lock_guard lock(mutex_);
  copies_left_ = -1;
}

int FailingPartCopier::copies() const {
  std::lock_guard lock(mutex_);
  return copies_;
}

Result<uint64_t, files::FileError> FailingPartCopier::copy(int in, int out) {
  bool fail = false;
  {
    std::lock_guard lock(mutex_);
    ++copies_;
    if (copies_left_ == 0) fail = true;
    if (copies_left_ > 0) --copies_left_;
  }
  if (!fail) return files::system_part_copier().copy(in, out);
  // Some bytes reach the part file before the disk is full.
  char byte = 0;
  // Moves at most one byte before reporting kDiskFull, so the part file is left partly written. A
  // failed read or write here is ignored.
  if (::read(in, &byte, 1) == 1) (void)::write(out, &byte, 1);
  return files::FileError::kDiskFull;
}

Result<uint64_t, files::FileError> HookedPartCopier::copy(int in, int out) {
  auto copied = files::system_part_copier().copy(in, out);
  if (copied) after_(out);
  return copied;
}

}  // namespace velumora::test
