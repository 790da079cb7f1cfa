/*
 * Lets a test see and drive a virtual X display from outside. It lists top-level windows with
 * their titles, mapped state, geometry and transient-for hint, and types key strokes through XTEST
 * with the pointer over a window. It also reads the PRIMARY selection the way a pasting client
 * would. Every public function opens its own connection through open_display, which first
 * installs, once per process, a handler that swallows BadWindow and passes other errors to Xlib's
 * earlier handler. The unique_ptr's deleter closes each connection when the function returns.
 */
#include "e2e_gtk/x_windows.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <climits>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace velumora::test {
namespace {

using DisplayHandle = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

// The handler XSetErrorHandler returned, saved once by ignore_vanished_windows.
XErrorHandler default_error_handler = nullptr;

// Returning 0 lets Xlib carry on after the error; every other error goes to the earlier handler.
int ignore_bad_window(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow) return 0;
  return default_error_handler(display, error);
}

// The handler is installed before connecting, so even the first request on the new connection is
// covered.
DisplayHandle open_display(const std::string& name) {
  ignore_vanished_windows();
  DisplayHandle display(XOpenDisplay(name.c_str()), &XCloseDisplay);
  if (display == nullptr) throw std::runtime_error("cannot open " + name);
  return display;
}

std::string window_title(Display* display, Window window) {
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  std::string title;
  // _NET_WM_NAME is read as UTF8_STRING, up to 1024 four-byte units, and count is then a byte
  // count because the format is 8. If it is missing or has another type or format, WM_NAME is
  // used.
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &left, &data) ==
          Success &&
      data != nullptr && type == utf8 && format == 8) {
    title.assign(reinterpret_cast<const char*>(data), count);
  } else {
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
      title = name;
      XFree(name);
    }
  }
  // Freed outside both branches because a property of the wrong type still returns data.
  if (data != nullptr) XFree(data);
  return title;
}

void send_stroke(Display* display, const KeyStroke& stroke) {
  const KeyCode code = XKeysymToKeycode(display, stroke.key);
  // Keycode 0 means no key of the current keymap produces this keysym.
  if (code == 0) throw std::runtime_error("no key for keysym " + std::to_string(stroke.key));
  // A keysym found at the second level of its key needs Shift.
  const bool shift = XkbKeycodeToKeysym(display, code, 0, 0) != stroke.key &&
                     XkbKeycodeToKeysym(display, code, 0, 1) == stroke.key;
  const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  const KeyCode shift_key = XKeysymToKeycode(display, XK_Shift_L);
  if (stroke.control) XTestFakeKeyEvent(display, control, True, CurrentTime);
  if (shift) XTestFakeKeyEvent(display, shift_key, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  // Modifiers are released in the reverse order of pressing.
  if (shift) XTestFakeKeyEvent(display, shift_key, False, CurrentTime);
  if (stroke.control) XTestFakeKeyEvent(display, control, False, CurrentTime);
}

}  // namespace

void ignore_vanished_windows() {
  static std::once_flag once;
  // call_once matters: a second install would save ignore_bad_window itself as the default, and
  // every other error would then recurse.
  std::call_once(once, [] { default_error_handler = XSetErrorHandler(ignore_bad_window); });
}

std::vector<XTopLevel> list_top_levels(const std::string& name) {
  const DisplayHandle handle = open_display(name);
  Display* display = handle.get();
  std::vector<XTopLevel> list;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // If the query fails, the empty list is returned and there is nothing to free.
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return list;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) == 0) continue;  // gone meanwhile
    XTopLevel window;
    window.id = children[i];
    window.title = window_title(display, children[i]);
    window.viewable = attributes.map_state == IsViewable;
    window.x = attributes.x;
    window.y = attributes.y;
    window.width = attributes.width;
    window.height = attributes.height;
    Window transient_for = 0;
    // transient_for stays 0 when the window has no WM_TRANSIENT_FOR hint.
    if (XGetTransientForHint(display, children[i], &transient_for) != 0) window.transient_for = transient_for;
    list.push_back(std::move(window));
  }
  if (children != nullptr) XFree(children);
  return list;
}

std::vector<KeyStroke> text_strokes(std::string_view text) {
  std::vector<KeyStroke> strokes;
  // Printable ASCII characters are their own keysyms (X11 keysymdef.h, Latin-1).
  for (const char c : text) {
    // Any byte outside 0x20 to 0x7e, such as a byte of multi-byte UTF-8, throws, whichever way
    // char is signed. Shift is added later, in send_stroke, from the keymap.
    if (c < 0x20 || c > 0x7e) throw std::invalid_argument("only printable ASCII is typed");
    strokes.push_back(KeyStroke{static_cast<KeySym>(c), false});
  }
  return strokes;
}

void type_into(const std::string& name, const XTopLevel& window, const std::vector<KeyStroke>& strokes) {
  const DisplayHandle handle = open_display(name);
  Display* display = handle.get();
  // The pointer goes to the window's centre, e.g. (820, 500) for a 1440x900 window at (100, 50);
  // XSync flushes all strokes before the connection closes.
  XTestFakeMotionEvent(display, -1, window.x + window.width / 2, window.y + window.height / 2, CurrentTime);
  for (const KeyStroke& stroke : strokes) send_stroke(display, stroke);
  XSync(display, False);
}

// ICCCM 2.4: the selection is converted into a property of a window of
// ours, and the owner says it is there with a SelectionNotify event.
std::string primary_selection(const std::string& name, std::chrono::milliseconds give_up) {
  const DisplayHandle handle = open_display(name);
  Display* display = handle.get();
  // With no owner it returns empty at once, without waiting.
  if (XGetSelectionOwner(display, XA_PRIMARY) == None) return {};
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom property = XInternAtom(display, "VELUMORA_TEST_SELECTION", False);
  // An unmapped 1x1 window only serves to receive the converted property.
  const Window requestor = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XConvertSelection(display, XA_PRIMARY, utf8, property, requestor, CurrentTime);
  // Flushed so the request leaves before the wait below.
  XFlush(display);
  const auto deadline = std::chrono::steady_clock::now() + give_up;
  std::string text;
  for (bool answered = false; !answered;) {
    // Drains the queued events; only a SelectionNotify addressed to the requestor ends the wait,
    // and all other events are dropped.
    while (!answered && XPending(display) > 0) {
      XEvent event{};
      XNextEvent(display, &event);
      if (event.type != SelectionNotify || event.xselection.requestor != requestor) continue;
      answered = true;
      if (event.xselection.property == None) break;  // the owner refused
      Atom type = None;
      int format = 0;
      unsigned long count = 0;
      unsigned long left = 0;
      unsigned char* data = nullptr;
      // Reading deletes the property; data of any type other than UTF8_STRING in format 8 leaves
      // the text empty.
      if (XGetWindowProperty(display, requestor, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format,
                             &count, &left, &data) == Success &&
          data != nullptr && type == utf8 && format == 8) {
        text.assign(reinterpret_cast<const char*>(data), count);
      }
      if (data != nullptr) XFree(data);
    }
    // Recomputed every round, so poll sleeps only for what remains of give_up and wakes once the
    // connection has data.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (answered || left.count() <= 0) break;
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    ::poll(&connection, 1, static_cast<int>(left.count()));
  }
  XDestroyWindow(display, requestor);
  return text;
}

}  // namespace velumora::test
