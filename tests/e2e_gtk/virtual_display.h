// A virtual X server (Xvfb) for one test. The server picks a free display
// number itself and reports it through a pipe (-displayfd), so tests never
// guess one; it is stopped and reaped when the object goes away. Key
// presses are sent through the XTEST extension, as if typed.
#pragma once

#include <sys/types.h>

#include <string>

namespace velumora::test {

class VirtualDisplay {
 public:
  // Starts the server and waits up to 20 s for it; throws std::runtime_error
  // when it cannot be started (Xvfb missing) or does not report in time.
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // The value for DISPLAY (":99").
  const std::string& name() const { return name_; }

  // Types Ctrl + `key` (a letter) with the pointer at (x, y): with no window
  // manager, the window under the pointer has the keyboard.
  void press_control_key(char key, int x, int y) const;

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace velumora::test
