// The top-level windows of a virtual X display as a test sees them through
// Xlib, and keys typed into one of them through the XTEST extension, as a
// user would. Without a window manager the top-level windows are the root
// window's children, placed where the program put them, and the window
// under the pointer has the keyboard.
#pragma once

#include <X11/X.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace velumora::test {

struct XTopLevel {
  Window id = 0;
  std::string title;  // _NET_WM_NAME (UTF-8), else WM_NAME
  bool viewable = false;
  int x = 0;  // on the root window
  int y = 0;
  int width = 0;
  int height = 0;
  Window transient_for = 0;  // WM_TRANSIENT_FOR; 0 when none
};

// Makes Xlib ignore BadWindow errors in this process instead of ending it:
// a window may go between the listing of the top-level windows and a look
// at one of them. Every other error still ends the process.
void ignore_vanished_windows();

// Every top-level window of `display` (":99"), mapped or not, in stacking
// order from the bottom.
std::vector<XTopLevel> list_top_levels(const std::string& display);

// One key press and release, with Control held when `control` is set.
struct KeyStroke {
  KeySym key = 0;
  bool control = false;
};

// The strokes that type `text` (printable ASCII) on the server's keyboard;
// Shift is added where the keyboard needs it.
std::vector<KeyStroke> text_strokes(std::string_view text);

// Types `strokes` with the pointer over the middle of `window`.
void type_into(const std::string& display, const XTopLevel& window, const std::vector<KeyStroke>& strokes);

// The text of `display`'s PRIMARY selection as UTF-8, as a paste with the
// middle button would take it: what is selected in a program's window (a
// GTK label selects all its text when the keyboard focus moves to it).
// Empty when nothing is selected, or when the owner gives no answer within
// `give_up`.
std::string primary_selection(const std::string& display, std::chrono::milliseconds give_up);

}  // namespace velumora::test
