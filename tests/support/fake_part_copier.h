// A fake of the part-file writer's copier: copies go to the system's
// copier until a chosen number have passed; later ones write part of the
// bytes and then fail with a full disk, as a copy that runs out of space
// does. Thread-safe.
#pragma once

#include <mutex>

#include "files/part_writer.h"

namespace velumora::test {

class FailingPartCopier final : public files::PartCopier {
 public:
  // The next `successful` copies pass; every later one fails with kDiskFull.
  void fail_copies_after(int successful);
  void heal();
  int copies() const;

  Result<uint64_t, files::FileError> copy(int in, int out) override;

 private:
  mutable std::mutex mutex_;
  int copies_left_ = -1;  // -1: no failure planned
  int copies_ = 0;
};

}  // namespace velumora::test
