// The default window icon: the picture of the first bundle icon,
// "icons/32x32.png", decoded at build time by tools/icon_gen into static
// data of the program (the icon files themselves are not part of it). The
// window shell gives it to every window it opens. Any thread.
#pragma once

#include <cstdint>
#include <span>

namespace velumora::config {

struct WindowIcon {
  unsigned width = 0;
  unsigned height = 0;
  // 8-bit RGBA, rows from the top, no padding: width * height * 4 bytes.
  std::span<const uint8_t> rgba;
};

// Refers to the program's static data in place; valid for the whole run.
WindowIcon default_window_icon();

}  // namespace velumora::config
