// Time a request thread spends waiting on the program itself (its memory
// budget) rather than on its peer. A peer whose request waits here is not
// slow: whoever judges peers by their pace must leave this time out.
//
// A thread that wants to know installs an observer for as long as it
// serves its request (ObserveOwnWaits); every wait on the program's own
// resources is wrapped in an OwnWait, which tells that thread's observer
// when the wait begins and ends. A thread without an observer waits
// unobserved. The observer may also tell a wait that it is no longer
// wanted (its request's peer left), so that work nobody will receive does
// not queue for memory. Thread-local: no locking, no sharing.
//
// Usage:
//   class RequestPace final : public memory::OwnWaitObserver { ... };
//   RequestPace pace;
//   memory::ObserveOwnWaits observing(pace);  // for the request's handling
//   ... // any budget wait on this thread now calls pace's hooks
#pragma once

namespace velumora::memory {

class OwnWaitObserver {
 public:
  virtual ~OwnWaitObserver() = default;
  // Called on the waiting thread, around each wait; never nested.
  virtual void own_wait_began() = 0;
  virtual void own_wait_ended() = 0;
  // Asked now and then during a wait, on the waiting thread: true once the
  // wait is for nothing (the request's peer went away), and a wait that
  // can give up then does.
  virtual bool wait_abandoned() { return false; }
};

// Installs `observer` for this thread while it lives; the one it replaced
// comes back afterwards. `observer` must outlive it.
class ObserveOwnWaits {
 public:
  explicit ObserveOwnWaits(OwnWaitObserver& observer);
  ~ObserveOwnWaits();
  ObserveOwnWaits(const ObserveOwnWaits&) = delete;
  ObserveOwnWaits& operator=(const ObserveOwnWaits&) = delete;

 private:
  OwnWaitObserver* previous_;
};

// One wait of this thread on the program's own resources: tells the
// thread's observer, if any, at its start and end. Nested waits tell once.
class OwnWait {
 public:
  OwnWait();
  ~OwnWait();
  OwnWait(const OwnWait&) = delete;
  OwnWait& operator=(const OwnWait&) = delete;

 private:
  OwnWaitObserver* told_;  // null when no observer or nested
};

// True while this thread is inside an OwnWait.
bool is_waiting_on_own_resources();

// The thread's observer's wait_abandoned; false without one.
bool own_wait_abandoned();

}  // namespace velumora::memory
