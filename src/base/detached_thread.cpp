/*
 * Starts detached pthreads with a chosen stack by moving the body onto the heap and passing its
 * pointer as pthread_create's argument; run_body takes ownership, runs it and frees it.
 */
#include "base/detached_thread.h"

#include <pthread.h>

#include <memory>

namespace velumora {
namespace {

void* run_body(void* argument) {
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
  return nullptr;
}

}  // namespace

bool start_detached_thread(size_t stack_bytes, std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  ::pthread_attr_setstacksize(&attributes, stack_bytes);
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = ::pthread_create(&thread, &attributes, run_body, owned.get());
  ::pthread_attr_destroy(&attributes);
  // On failure `owned` still holds the body, which is destroyed unrun when this returns.
  if (rc != 0) return false;
  (void)owned.release();  // the thread owns it now
  return true;
}

}  // namespace velumora
