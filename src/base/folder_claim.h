// A run's claim on its data folder: what keeps two programs from writing
// one folder's data files while both run. The window shell's
// single-instance lock is the claim of a real run
// (platform/single_instance.h); DataFiles (base/data_files.h) asks it
// before every write, because a claim taken at start can be lost while the
// program runs (its lock file deleted and taken by another launch, the
// folder moved aside and made anew).
//
// Implementations are safe on any thread.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"

namespace velumora {

// Why a claim no longer holds. Once lost it stays lost for the run: the
// program's records may then lack what another run saved meanwhile.
struct ClaimLost {
  enum class Why {
    kFolderReplaced,  // no folder, or another one, stands at the data folder's path
    kHeldElsewhere,   // another program holds the lock file now at its name
    // The lock file and this run's socket were both replaced: another
    // launch may have served the folder meanwhile, unseen.
    kSocketReplaced,
    kLockUnusable,  // the lock file now at its name cannot be opened or locked
  };
  Why why;
  std::string subject;  // the folder, lock file or socket
  std::string detail;   // the system's words, when a call failed
};

class FolderClaim {
 public:
  virtual ~FolderClaim() = default;

  // Nothing while this run holds its data folder; why not otherwise, from
  // then on. Cheap next to a file's flush: a few status calls.
  virtual Result<void, ClaimLost> check() = 0;
};

// A claim that always holds, for a folder no other program uses: a shell
// without the single-instance rule, a test's own folder, a tool's.
std::shared_ptr<FolderClaim> uncontested_folder_claim();

}  // namespace velumora
