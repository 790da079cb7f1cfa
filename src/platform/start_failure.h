// Why a start could not go on: the step that failed, the file, socket or
// address it failed on, and the system's own words. The single-instance
// claim and the setup step make one; the window shell reports it
// (Shell::report_start_failure) in the words of its StartNotices, which
// are in the menu's language. The record holds no sentence of its own, so
// no layer that makes one has to choose a language. UncheckedStart is its
// like for a start that goes on without the single-instance check.
#pragma once

#include <string>
#include <utility>

namespace velumora::platform {

struct StartFailure {
  enum class Step {
    kDataFolder,       // the data folder cannot be resolved; the detail says why
    kLockOpen,         // the lock file (subject) cannot be opened
    kLockNotAFile,     // something else than a regular file stands at the lock file's name (subject)
    kLock,             // the lock file (subject) cannot be locked
    kListen,           // the socket (subject) for later launches cannot be made
    kNoAnswer,         // a running instance does not answer on its socket (subject)
    kForeignListener,  // the socket (subject) is another user's
    kPort,             // no port could be bound on the loopback address (subject)
    kRandom,           // no random bytes for the launch token
    kMenu,             // the menu cannot be built
    kWindow,           // the main window cannot be made
  };

  // Every failure names its step: there is none by default.
  StartFailure(Step failed_step, std::string failed_on, std::string reason)
      : step(failed_step), subject(std::move(failed_on)), detail(std::move(reason)) {}

  Step step;
  // A path, a socket name or an address; empty when the step has none.
  std::string subject;
  // The system's error text as it gave it (strerror), or the lower layer's
  // reason; empty when there is none.
  std::string detail;

  bool operator==(const StartFailure&) const = default;
};

// Why a start goes on without the single-instance check, in a run that
// then writes nothing in its data folder. Told by the window shell in the
// words of its StartNotices, like a failure.
struct UncheckedStart {
  enum class Cause {
    kFolderNotCreated,  // the data folder (subject) cannot be created
    kReadOnly,          // the lock file (subject) lies on a read-only file system
  };
  Cause cause;
  std::string subject;
  std::string detail;  // the system's error text

  bool operator==(const UncheckedStart&) const = default;
};

}  // namespace velumora::platform
