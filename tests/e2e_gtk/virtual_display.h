// A virtual X server (Xvfb) for one test. The server picks a free display
// number itself and reports it through a pipe (-displayfd), so tests never
// guess one; it is stopped and reaped when the object goes away. Key
// presses are sent through the XTEST extension, as if typed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

  // What the X server knows of a top-level window: its class hint and the
  // first picture of its icon (_NET_WM_ICON: width, height, then ARGB
  // pixels rows from the top).
  struct TopLevel {
    std::string instance;  // WM_CLASS: the program's name
    std::string klass;     // WM_CLASS: the class a desktop entry claims
    uint32_t icon_width = 0;
    uint32_t icon_height = 0;
    std::vector<uint32_t> icon_argb;
  };
  // The shown top-level window titled `title`; nothing when there is none.
  std::optional<TopLevel> find_top_level(const std::string& title) const;

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace velumora::test
