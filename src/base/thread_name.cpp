#include "base/thread_name.h"

#include <pthread.h>

namespace velumora {
namespace {
thread_local std::string t_name;
}

std::string os_thread_name(std::string_view name) {
  if (name.size() <= kMaxOsThreadName) return std::string(name);
  const size_t dash = name.rfind('-');
  const std::string_view tail = dash == std::string_view::npos ? std::string_view{} : name.substr(dash);
  if (tail.size() >= kMaxOsThreadName) return std::string(name.substr(name.size() - kMaxOsThreadName));
  std::string out(name.substr(0, kMaxOsThreadName - tail.size()));
  out += tail;
  return out;
}

void set_current_thread_name(std::string_view name) {
  t_name = std::string(name);
  pthread_setname_np(pthread_self(), os_thread_name(name).c_str());
}

void set_os_thread_name(std::thread& thread, std::string_view name) {
  pthread_setname_np(thread.native_handle(), os_thread_name(name).c_str());
}

const std::string& current_thread_name() { return t_name; }

}  // namespace velumora
