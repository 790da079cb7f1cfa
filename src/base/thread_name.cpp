/*
 * Keeps each thread's full name in a thread-local copy and gives the kernel a form cut to
 * kMaxOsThreadName bytes. Both setters store the full name first, then pass the shortened one to
 * pthread_setname_np, whose result goes unchecked.
 */
#include "base/thread_name.h"

#include <pthread.h>

#include <algorithm>

namespace velumora {
namespace {
thread_local std::string t_name;
}

std::string os_thread_name(std::string_view name) {
  const size_t dash = name.rfind('-');
  // size - dash counts the dash, so "velumora-export-12" (18 bytes, last dash at 15) keeps "-12"
  // and the 12-byte front "velumora-exp". With no dash, kept is 0 and only the first 15 bytes
  // remain.
  return os_thread_name(name, dash == std::string_view::npos ? 0 : name.size() - dash);
}

std::string os_thread_name(std::string_view name, size_t kept) {
  if (name.size() <= kMaxOsThreadName) return std::string(name);
  kept = std::min(kept, name.size());
  // A tail of 15 bytes or more leaves no room for the front, so only the name's last 15 bytes
  // survive.
  if (kept >= kMaxOsThreadName) return std::string(name.substr(name.size() - kMaxOsThreadName));
  std::string out(name.substr(0, kMaxOsThreadName - kept));
  out += name.substr(name.size() - kept);
  return out;
}

void set_current_thread_name(std::string_view name) {
  t_name = std::string(name);
  pthread_setname_np(pthread_self(), os_thread_name(name).c_str());
}

void set_current_thread_name(std::string_view name, size_t kept) {
  t_name = std::string(name);
  pthread_setname_np(pthread_self(), os_thread_name(name, kept).c_str());
}

void set_os_thread_name(std::thread& thread, std::string_view name) {
  pthread_setname_np(thread.native_handle(), os_thread_name(name).c_str());
}

const std::string& current_thread_name() { return t_name; }

}  // namespace velumora
