/*
 * Starts an Xvfb server as a child process, learns the display number it picks from a pipe handed
 * to it as descriptor 3, and kills and reaps it in the destructor. The two queries each open a
 * fresh Xlib connection to that display, do their work and close it again. One fakes a Control
 * chord through XTEST after moving the pointer. The other walks the root's children for a viewable
 * window of a given title and reads its WM_CLASS and first _NET_WM_ICON image. Both install the
 * BadWindow-tolerant error handler before connecting.
 */
#include "e2e_gtk/virtual_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "e2e_gtk/x_windows.h"

// Passed to posix_spawnp so Xvfb inherits the test's environment.
extern char** environ;

namespace velumora::test {
namespace {

// Must match both the adddup2 target and the number given after -displayfd; descriptors 0 to 2 are
// taken by /dev/null.
constexpr int kDisplayFd = 3;  // the number Xvfb is told to write to
// Applies to each poll, so it bounds the silence between chunks rather than the total wait.
constexpr int kStartTimeoutMs = 60000;

// The display number Xvfb writes as one line; empty when none came in time.
std::string read_display_number(int fd) {
  std::string text;
  // Reads chunks of up to 32 bytes until a newline arrives, e.g. "99\n" gives "99"; a timeout,
  // poll error, read error or end of file gives empty.
  for (;;) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, kStartTimeoutMs) <= 0) return {};
    char buffer[32];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // Zero means end of file: the parent has already closed its write end, so this happens when
    // Xvfb exits without writing.
    if (n <= 0) return {};
    text.append(buffer, static_cast<size_t>(n));
    if (const size_t end = text.find('\n'); end != std::string::npos) {
      text.resize(end);
      // Bytes after the newline are dropped, and only the first character is checked for a digit.
      return !text.empty() && std::isdigit(static_cast<unsigned char>(text[0])) ? text : std::string();
    }
  }
}

}  // namespace

VirtualDisplay::VirtualDisplay() {
  int pipe_fds[2];
  // O_CLOEXEC keeps both ends out of Xvfb; only the copy made by adddup2 on descriptor 3 survives
  // exec, because dup2 clears close-on-exec on the new descriptor.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], kDisplayFd);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string fd_text = std::to_string(kDisplayFd);
  // -noreset: the server otherwise resets whenever its last client goes (a
  // test's look at the windows before the program has connected), and a
  // connection made during a reset fails: the program would find no display.
  std::vector<std::string> args = {"Xvfb",      "-displayfd", fd_text, "-screen", "0", "1920x1080x24",
                                   "-nolisten", "tcp",        "-noreset"};
  std::vector<char*> argv;
  // The pointers point into the strings of args, so args must stay alive and unchanged until the
  // spawn call returns.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int rc = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // posix_spawnp returns its error number instead of setting errno, hence strerror(rc). With the
  // parent's write end closed, Xvfb holds the only writer, so its exit ends the read at once.
  if (rc != 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error(std::string("cannot start Xvfb: ") + std::strerror(rc));
  }
  const std::string number = read_display_number(pipe_fds[0]);
  ::close(pipe_fds[0]);
  // The child is killed and reaped here because a constructor that throws never runs the
  // destructor.
  if (number.empty()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("Xvfb did not report a display");
  }
  name_ = ":" + number;
}

// With no window manager the keyboard follows the pointer, so the pointer moves first. Control is
// held around one press and release of the letter. XSync waits until the server has handled every
// event before the connection closes.
void VirtualDisplay::press_control_key(char key, int x, int y) const {
  ignore_vanished_windows();
  Display* display = XOpenDisplay(name_.c_str());
  if (display == nullptr) throw std::runtime_error("cannot open " + name_);
  const char name[2] = {key, '\0'};
  const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  const KeyCode letter = XKeysymToKeycode(display, XStringToKeysym(name));
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeKeyEvent(display, control, True, CurrentTime);
  XTestFakeKeyEvent(display, letter, True, CurrentTime);
  XTestFakeKeyEvent(display, letter, False, CurrentTime);
  XTestFakeKeyEvent(display, control, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
}

namespace {

// The first picture of the window's _NET_WM_ICON (EWMH), if it has one.
void read_icon(Display* display, Window window, VirtualDisplay::TopLevel& out) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
  // Asks for up to 1<<20 32-bit units from offset 0. The data holds width, height and width*height
  // pixels, and any further images after them are ignored.
  if (XGetWindowProperty(display, window, icon, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &count, &left,
                         &data) != Success) {
    return;
  }
  // Xlib hands 32-bit properties over as longs.
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  // Accepted only when both sizes and all pixels fit in the data, e.g. a 16x16 icon needs count of
  // at least 258; each long is narrowed to 32 bits.
  if (format == 32 && count >= 2 && values[0] * values[1] <= count - 2) {
    out.icon_width = static_cast<uint32_t>(values[0]);
    out.icon_height = static_cast<uint32_t>(values[1]);
    for (unsigned long i = 0; i < values[0] * values[1]; ++i) out.icon_argb.push_back(static_cast<uint32_t>(values[2 + i]));
  }
  if (data != nullptr) XFree(data);
}

}  // namespace

std::optional<VirtualDisplay::TopLevel> VirtualDisplay::find_top_level(const std::string& title) const {
  ignore_vanished_windows();
  Display* display = XOpenDisplay(name_.c_str());
  if (display == nullptr) throw std::runtime_error("cannot open " + name_);
  std::optional<TopLevel> found;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // Without a window manager, top-level windows are the root's children.
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      // A window without WM_NAME is skipped; only WM_NAME is compared, not _NET_WM_NAME.
      if (XFetchName(display, children[i], &name) == 0) continue;
      const bool match = name != nullptr && title == name;
      XFree(name);
      XWindowAttributes attributes{};
      // GTK's client leader, an unmapped window of the same title, is not it.
      if (!match || XGetWindowAttributes(display, children[i], &attributes) == 0 ||
          attributes.map_state != IsViewable) {
        continue;
      }
      TopLevel window;
      XClassHint hint{};
      // Fields missing from the class hint stay empty; the strings Xlib allocated are freed after
      // copying.
      if (XGetClassHint(display, children[i], &hint) != 0) {
        window.instance = hint.res_name != nullptr ? hint.res_name : "";
        window.klass = hint.res_class != nullptr ? hint.res_class : "";
        if (hint.res_name != nullptr) XFree(hint.res_name);
        if (hint.res_class != nullptr) XFree(hint.res_class);
      }
      read_icon(display, children[i], window);
      // Setting found ends the loop at the first viewable match.
      found = std::move(window);
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(display);
  return found;
}

// The blocking waitpid reaps the server so no zombie outlives the test.
VirtualDisplay::~VirtualDisplay() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace velumora::test
