// Fakes of the part-file writer's copier. FailingPartCopier: copies go to
// the system's copier until a chosen number have passed; later ones write
// part of the bytes and then fail with a full disk, as a copy that runs out
// of space does. HookedPartCopier: every copy goes to the system's copier
// and is then followed by the test's action, as another process acting
// while a copy runs would. Both thread-safe.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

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

// Copies with the system's copier, then, when the copy succeeded, calls
// `after` with the part file's descriptor: on the copying thread, with the
// target's lock held, before the part file is renamed over its target.
// `after` must be safe to call from several threads when copies run at once.
class HookedPartCopier final : public files::PartCopier {
 public:
  explicit HookedPartCopier(std::function<void(int out)> after) : after_(std::move(after)) {}

  Result<uint64_t, files::FileError> copy(int in, int out) override;

 private:
  const std::function<void(int out)> after_;
};

}  // namespace velumora::test
