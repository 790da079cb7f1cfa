/*
 * Runs the program's windows on GTK 3 with WebKitGTK web views. create starts GTK under the
 * identifier's window class, and the constructor routes SIGINT and SIGTERM into the main loop. run
 * calls start_run and then gtk_main until finish records an exit code; closing a window goes
 * through close_window and request_exit, whose answer finish takes. Each window's geometry is
 * tracked in logical units and saved to the state file in the configuration folder in physical
 * pixels. Everything runs on the main thread except post and exit, which queue work onto the loop.
 */
#include "platform/gtk_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>

#include "base/text.h"
#include "platform/folders.h"
#include "platform/gtk_menu.h"
#include "platform/gtk_web_view.h"
#include "platform/shell_common.h"
#include "platform/window_state.h"

namespace velumora::platform {

// One open window, kept in windows_ under its label. Its signal handlers get a pointer to it,
// which stays valid because windows_ holds it by unique_ptr until close_window takes it out.
struct GtkShell::Window {
  // Lets the delete-event handler, which receives only the Window, reach close_window and finish.
  GtkShell* shell = nullptr;
  std::string label;
  GtkWidget* widget = nullptr;  // the GtkWindow; GTK owns it until it is destroyed
  WebKitWebView* view = nullptr;
  GtkAccelGroup* accelerators = nullptr;  // the menu's shortcuts; the window holds it
  // Logical size and position while last not maximised: what the store
  // keeps, so that a maximised window comes back to its own size.
  Size normal_size;
  std::optional<Point> normal_position;
};

namespace {

GtkWindow* as_window(GtkWidget* widget) { return GTK_WINDOW(widget); }

// A reported factor below 1 is treated as 1, so the conversions never multiply or divide by zero.
int scale_of(GtkWidget* widget) { return std::max(1, gtk_widget_get_scale_factor(widget)); }

// GTK works in logical units; the seam and the store in physical pixels.
Size physical(Size logical, int scale) { return Size{logical.width * scale, logical.height * scale}; }
// Example: at scale 2, a window at logical (100, 50) and 800×600 becomes (200, 100) and 1600×1200.
Point physical(Point logical, int scale) { return Point{logical.x * scale, logical.y * scale}; }

Size window_size(GtkWidget* widget) {
  Size size;
  gtk_window_get_size(as_window(widget), &size.width, &size.height);
  return size;
}

Point window_position(GtkWidget* widget) {
  Point position;
  gtk_window_get_position(as_window(widget), &position.x, &position.y);
  return position;
}

// Runs on every configure-event. Skipping it while maximised keeps the last unmaximised geometry,
// which save_state then writes for a maximised window.
void remember_normal_geometry(GtkWidget* widget, Size& size, std::optional<Point>& position) {
  if (gtk_window_is_maximized(as_window(widget))) return;
  size = window_size(widget);
  position = window_position(widget);
}

// GTK 3 has no maximisable flag: the window manager is asked to offer
// every function but maximise.
void drop_maximize(GtkWidget* widget, gpointer) {
  // In GDK, a set that contains GDK_FUNC_ALL lists the functions to leave out, so ALL together
  // with MAXIMIZE removes only maximise. It is hooked to realize because the GdkWindow exists only
  // from then on.
  gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE));
}

// The monitor a window is on, or the primary one for a window not yet shown.
GdkMonitor* monitor_of(GtkWidget* widget) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  if (GdkWindow* window = gtk_widget_get_window(widget); window != nullptr && gtk_widget_get_visible(widget)) {
    return gdk_display_get_monitor_at_window(display, window);
  }
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  // Used when the display names no primary monitor; the result can still be null, which center
  // reports as no_monitor.
  return gdk_display_get_monitor(display, 0);
}

// Every window's icon, from the static pixels (GLib is told they are static,
// so they are not copied).
void set_default_icon(const config::WindowIcon& icon) {
  // The data must be exactly width × height × 4 bytes (RGBA, 8 bits each); a 32×32 icon needs 4096
  // bytes. Any other length, or no data, leaves the default icon unchanged.
  if (icon.rgba.size() != size_t{icon.width} * icon.height * 4 || icon.rgba.empty()) return;
  GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  // The pixbuf holds its own reference to the bytes, and the default icon holds one to the pixbuf,
  // so both local references are dropped.
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

// A message dialog's texts, selectable so that they can be copied: the
// path and the system's words are what a user looks up or reports.
void make_texts_selectable(GtkMessageDialog* dialog) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(dialog)));
  for (GList* child = children; child != nullptr; child = child->next) {
    if (GTK_IS_LABEL(child->data)) gtk_label_set_selectable(GTK_LABEL(child->data), TRUE);
  }
  g_list_free(children);
}

// Carries the task to the idle callback together with the shell, so the callback can skip the task
// once finished_ is set.
struct PostedTask {
  GtkShell* shell;
  std::function<void()> task;
};

}  // namespace

std::unique_ptr<GtkShell> GtkShell::create(const ShellIdentity& identity) {
  g_set_prgname(identity.identifier.c_str());
  g_set_application_name(identity.name.c_str());
  // By default GDK makes the window class the program name capitalised
  // ("Com.velumora.desktop"), when it starts, overriding any earlier
  // gdk_set_program_class; its own "--class" option is the one way to set
  // the class of every window, the client leader made with the display
  // included. The desktop entry's StartupWMClass names the identifier as
  // it is. The program's own arguments are never given to GTK.
  std::string program = identity.identifier;
  std::string class_option = "--class=" + identity.identifier;
  // gtk_init_check reads argc/argv the way main receives them: a program name, the class option,
  // and a terminating null that the count of 2 leaves out.
  char* arguments[] = {program.data(), class_option.data(), nullptr};
  int count = 2;
  char** argv = arguments;
  // A false result means GTK could not start, for example with no display to open.
  if (!gtk_init_check(&count, &argv)) return nullptr;
  set_default_icon(identity.icon);
  return std::unique_ptr<GtkShell>(new GtkShell(identity.identifier));
}

GtkShell::GtkShell(std::string identifier)
    : identifier_(std::move(identifier)), pickers_(std::make_unique<GtkPickers>([this] { return dialog_parent(); })) {
  // The handlers run inside the main loop, not in a signal context, so they may use GTK. A signal
  // that arrives during the start-failure dialog only closes that dialog. Otherwise SIGINT closes
  // "main" as its close button would, and SIGTERM asks to exit with code 0. G_SOURCE_CONTINUE
  // keeps each handler for later signals, such as a second one after the run-event handler refused
  // the first.
  signal_sources_[0] = g_unix_signal_add(
      SIGINT,
      [](gpointer data) -> gboolean {
        auto* shell = static_cast<GtkShell*>(data);
        if (!shell->close_failure_dialog() && !shell->finished_) shell->finish(shell->close_window("main"));
        return G_SOURCE_CONTINUE;
      },
      this);
  signal_sources_[1] = g_unix_signal_add(
      SIGTERM,
      [](gpointer data) -> gboolean {
        auto* shell = static_cast<GtkShell*>(data);
        if (!shell->close_failure_dialog() && !shell->finished_) shell->finish(shell->request_exit(0));
        return G_SOURCE_CONTINUE;
      },
      this);
}

// Pickers close first so that no request thread stays waiting. The signal sources go next, so no
// signal reaches a destroyed shell. The web context is released after the windows that use it.
GtkShell::~GtkShell() {
  pickers_->close();
  for (unsigned source : signal_sources_) g_source_remove(source);
  for (auto& [label, window] : windows_) gtk_widget_destroy(window->widget);
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

Result<std::filesystem::path> GtkShell::data_dir() const { return user_data_dir(identifier_); }

Result<std::filesystem::path> GtkShell::config_dir() const { return user_config_dir(identifier_); }

void GtkShell::set_menu(Menu menu, MenuEventHandler handler) {
  menu_ = std::move(menu);
  menu_handler_ = std::move(handler);
}

void GtkShell::set_single_instance(SecondLaunchHandler handler) { second_launch_handler_ = std::move(handler); }

void GtkShell::set_window_state_store(unsigned flags, std::string file_name) {
  state_flags_ = flags;
  state_file_name_ = std::move(file_name);
}

void GtkShell::set_window_event_handler(WindowEventHandler handler) { window_handler_ = std::move(handler); }

void GtkShell::set_start_notices(StartNotices notices) { notices_ = std::move(notices); }

// Launched from the desktop entry, the user sees no error stream: the
// failure waits in a dialog until it is closed. Its button is labelled in
// the menu's language; GTK's own would follow the system's locale.
void GtkShell::report_start_failure(const StartFailure& failure) {
  const std::string message = start_failure_text(notices_, failure);
  std::fprintf(stderr, "%s\n", message.c_str());
  const std::string title =
      notices_.failure_title.empty() ? std::string(g_get_application_name()) : notices_.failure_title;
  // Without a close label of its own, the dialog uses GTK's Close button.
  const bool own_label = !notices_.close_label.empty();
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             own_label ? GTK_BUTTONS_NONE : GTK_BUTTONS_CLOSE, "%s", title.c_str());
  if (own_label) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), notices_.close_label.c_str(), GTK_RESPONSE_CLOSE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  }
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", utf8_lossy(message).c_str());
  make_texts_selectable(GTK_MESSAGE_DIALOG(dialog));
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // Set while the dialog runs so that a signal can end it through close_failure_dialog.
  // gtk_dialog_run runs a nested loop, which is what lets the signal sources fire at this point.
  failure_dialog_ = dialog;
  gtk_dialog_run(GTK_DIALOG(dialog));
  failure_dialog_ = nullptr;
  gtk_widget_destroy(dialog);
}

bool GtkShell::close_failure_dialog() {
  if (failure_dialog_ == nullptr) return false;
  // Ends gtk_dialog_run with the close response, as if the button had been pressed;
  // report_start_failure then destroys the dialog.
  gtk_dialog_response(GTK_DIALOG(failure_dialog_), GTK_RESPONSE_CLOSE);
  return true;
}

int GtkShell::run(SetupHook setup, RunEventHandler on_run_event) {
  run_handler_ = std::move(on_run_event);
  std::unique_ptr<SingleInstance> instance;
  // A code from start_run means the run is already over and the loop is not needed.
  if (auto done = start_run(*this, Windowing::kWindowed, second_launch_handler_, setup, notices_, instance)) {
    return *done;
  }
  // A finish during setup has already set finished_, and gtk_main_quit does nothing outside
  // gtk_main, so the loop is skipped rather than entered with nothing left to end it.
  if (!finished_) gtk_main();
  // Without a recorded code the exit code is 0.
  return finished_.value_or(0);
}

void GtkShell::post(std::function<void()> task) {
  // g_idle_add_full is safe from any thread and never runs the task inside
  // this call, even on the main thread.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* posted = static_cast<PostedTask*>(data);
        // Tasks still queued after finish are dropped, so none of them runs once the exit code is
        // fixed.
        if (!posted->shell->finished_) posted->task();
        return G_SOURCE_REMOVE;
      },
      new PostedTask{this, std::move(task)}, [](gpointer data) { delete static_cast<PostedTask*>(data); });
}

void GtkShell::exit(int code) {
  // The answer is only known on the main thread, after the run-event
  // handler saw the request.
  post([this, code] { finish(request_exit(code)); });
}

void GtkShell::finish(std::optional<int> code) {
  // An empty code means the exit was refused or windows remain, so nothing happens. Only the first
  // code counts; later ones are ignored.
  if (!code || finished_) return;
  finished_ = code;
  // Open dialogs answer none, so that no request thread waits for a loop
  // that ends now.
  pickers_->close();
  // gtk_main_quit needs a running gtk_main; when finish comes before it, run sees finished_ and
  // never enters the loop.
  if (gtk_main_level() > 0) gtk_main_quit();
}

std::optional<int> GtkShell::close_window(const std::string& label) {
  const auto it = windows_.find(label);
  // A label with no window, such as SIGINT after "main" has closed, counts as a request to exit.
  if (it == windows_.end()) return request_exit(std::nullopt);
  // A true answer from the window-event handler keeps the window open.
  if (window_handler_ && window_handler_(label, WindowEvent::kCloseRequested)) return std::nullopt;
  // The window is taken out of windows_ before it is destroyed, so lookups during destruction no
  // longer find it. The Window itself lives until the end of this call for save_state and the
  // kDestroyed event.
  const std::unique_ptr<Window> window = std::move(it->second);
  windows_.erase(it);
  // Geometry is read before the widget is destroyed, while the widget can still report it.
  save_state(*window);
  // The dialogs belong to the window "main" and go with it.
  if (label == "main") pickers_->close();
  gtk_widget_destroy(window->widget);
  if (window_handler_) window_handler_(window->label, WindowEvent::kDestroyed);
  // Closing the last window requests exit, and the caller passes the answer to finish.
  if (windows_.empty()) return request_exit(std::nullopt);
  return std::nullopt;
}

std::optional<int> GtkShell::request_exit(std::optional<int> code) {
  // A true answer to kExitRequested cancels the exit; nullopt tells finish to keep running.
  if (run_handler_ && run_handler_(RunEvent{RunEvent::Kind::kExitRequested, code})) return std::nullopt;
  for (const auto& [label, window] : windows_) save_state(*window);
  if (run_handler_) run_handler_(RunEvent{RunEvent::Kind::kExit, std::nullopt});
  // A close that carries no code, unlike exit(code), ends with 0.
  return code.value_or(0);
}

std::optional<std::filesystem::path> GtkShell::state_file() const {
  // An empty file name means no store was set, so nothing is saved or restored.
  if (state_file_name_.empty()) return std::nullopt;
  auto folder = config_dir();
  if (!folder) return std::nullopt;
  return *folder / state_file_name_;
}

void GtkShell::save_state(const Window& window) const {
  const auto file = state_file();
  if (!file) return;
  GtkWidget* widget = window.widget;
  const bool maximized = gtk_window_is_maximized(as_window(widget));
  Size size = window.normal_size;
  // For a maximised window the saved position is the last unmaximised one, or the current one if
  // no configure-event has recorded one yet.
  Point position = window.normal_position.value_or(window_position(widget));
  if (!maximized) {
    size = window_size(widget);
    position = window_position(widget);
  }
  // The scale is read at each save, so the same window stores doubled values while it is on a
  // scale-2 monitor.
  size = physical(size, scale_of(widget));
  position = physical(position, scale_of(widget));
  const SavedWindowState state{size.width, size.height, position.x, position.y, maximized};
  (void)save_window_state(*file, window.label, state, state_flags_);
}

DialogParent GtkShell::dialog_parent() const {
  // Dialogs belong only to "main"; once it is closed, pickers open with no parent and without the
  // menu's shortcuts.
  const auto it = windows_.find("main");
  if (it == windows_.end()) return {};
  return DialogParent{as_window(it->second->widget), it->second->accelerators};
}

Result<GtkShell::Window*> GtkShell::find(std::string_view label) const {
  const auto it = windows_.find(label);
  if (it == windows_.end()) return fail("no_window", "no such window");
  return it->second.get();
}

Result<void> GtkShell::create_window(const WindowOptions& options) {
  if (windows_.contains(options.label)) return fail("window_exists", "a window with this label exists");
  // One web context is made for the first window from the data folder, shared by every later
  // window, and released in the destructor.
  if (web_context_ == nullptr) {
    auto folder = data_dir();
    if (!folder) return folder.error();
    web_context_ = make_web_context(*folder);
  }
  auto window = std::make_unique<Window>();
  window->shell = this;
  window->label = options.label;
  // Serves as the unmaximised size until a configure-event reports the real one, for example for a
  // window created maximised.
  window->normal_size = Size{options.width, options.height};
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window->widget = widget;
  GtkWindow* gtk_window = as_window(widget);
  gtk_window_set_title(gtk_window, options.title.c_str());
  gtk_window_set_default_size(gtk_window, options.width, options.height);
  if (options.min_size) {
    GdkGeometry hints{};
    hints.min_width = options.min_size->first;
    hints.min_height = options.min_size->second;
    gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(gtk_window, options.resizable);
  if (!options.maximizable) g_signal_connect(widget, "realize", G_CALLBACK(drop_maximize), nullptr);
  if (options.centered) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);

  window->view = make_web_view(web_context_, options.init_script, options.handlers);
  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  if (menu_) {
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    // The window takes its own reference to the group, so after the unref the window is its only
    // holder, and window->accelerators stays valid as long as the window does.
    gtk_window_add_accel_group(gtk_window, accelerators);
    g_object_unref(accelerators);
    window->accelerators = accelerators;
    // Close Window takes the same path as the close button: close_window, then finish with its
    // answer.
    MenuTargets targets{gtk_window, window->view, [this, label = options.label] { finish(close_window(label)); },
                        [this](std::string_view id) {
                          if (menu_handler_) menu_handler_(id);
                        }};
    gtk_box_pack_start(GTK_BOX(content), make_menu_bar(*menu_, std::move(targets), accelerators), FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(content), GTK_WIDGET(window->view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(widget), content);
  gtk_widget_show_all(content);
  gtk_widget_grab_focus(GTK_WIDGET(window->view));

  g_signal_connect(widget, "configure-event", G_CALLBACK(+[](GtkWidget* moved, GdkEvent*, gpointer data) -> gboolean {
                     auto* configured = static_cast<Window*>(data);
                     remember_normal_geometry(moved, configured->normal_size, configured->normal_position);
                     // FALSE lets GTK go on handling the configure event as usual.
                     return FALSE;
                   }),
                   window.get());
  g_signal_connect(widget, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* closing = static_cast<Window*>(data);
                     GtkShell* shell = closing->shell;
                     // The copy of the label outlives the window, which the close frees.
                     shell->finish(shell->close_window(std::string(closing->label)));
                     // TRUE stops GTK from destroying the window; close_window destroys it itself,
                     // or keeps it when the close is vetoed.
                     return TRUE;
                   }),
                   window.get());

  if (options.maximized) gtk_window_maximize(gtk_window);
  if (options.visible) gtk_widget_show(widget);
  webkit_web_view_load_uri(window->view, options.url.c_str());
  // The window is added only once it is fully built; the only early failure, the data folder,
  // happens before any widget exists.
  windows_.emplace(options.label, std::move(window));
  return {};
}

bool GtkShell::has_window(std::string_view label) const { return windows_.contains(label); }

Result<void> GtkShell::act_on(std::string_view label, const std::function<void(Window&)>& action) {
  auto window = find(label);
  if (!window) return window.error();
  action(**window);
  return {};
}

Result<void> GtkShell::unminimize(std::string_view label) {
  return act_on(label, [](Window& window) { gtk_window_deiconify(as_window(window.widget)); });
}

Result<void> GtkShell::show(std::string_view label) {
  return act_on(label, [](Window& window) { gtk_widget_show(window.widget); });
}

Result<void> GtkShell::focus(std::string_view label) {
  return act_on(label, [](Window& window) { gtk_window_present(as_window(window.widget)); });
}

Result<void> GtkShell::eval_script(std::string_view label, std::string_view script) {
  // The result is not used: WebKit is given no callback.
  return act_on(label, [script](Window& window) {
    // The script's length is passed, so the string_view need not be null-terminated.
    webkit_web_view_evaluate_javascript(window.view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

Result<void> GtkShell::restore_state(std::string_view label) {
  auto found = find(label);
  if (!found) return found.error();
  Window& window = **found;
  const auto file = state_file();
  if (!file) return fail("no_store", "no window-state store");
  const auto saved = read_window_state(*file, label);
  if (!saved) return fail("no_state", "no saved state for this window");
  GtkWindow* gtk_window = as_window(window.widget);
  const int scale = scale_of(window.widget);
  // A non-positive saved size is ignored. Dividing by the scale truncates: a saved width of 1601
  // at scale 2 gives 800.
  if ((state_flags_ & kStateSize) && saved->width > 0 && saved->height > 0) {
    window.normal_size = Size{saved->width / scale, saved->height / scale};
    gtk_window_resize(gtk_window, window.normal_size.width, window.normal_size.height);
  }
  if (state_flags_ & kStatePosition) {
    // Stored as the normal position right away, so a save before the next configure-event already
    // uses it.
    window.normal_position = Point{saved->x / scale, saved->y / scale};
    gtk_window_move(gtk_window, window.normal_position->x, window.normal_position->y);
  }
  // Maximising comes after the resize and move, so unmaximising returns the window to the restored
  // geometry.
  if ((state_flags_ & kStateMaximized) && saved->maximized) gtk_window_maximize(gtk_window);
  return {};
}

Result<Size> GtkShell::inner_size(std::string_view label) const {
  auto window = find(label);
  if (!window) return window.error();
  return physical(window_size((*window)->widget), scale_of((*window)->widget));
}

Result<Point> GtkShell::outer_position(std::string_view label) const {
  auto window = find(label);
  if (!window) return window.error();
  return physical(window_position((*window)->widget), scale_of((*window)->widget));
}

Result<Size> GtkShell::outer_size(std::string_view label) const {
  auto window = find(label);
  if (!window) return window.error();
  GtkWidget* widget = (*window)->widget;
  Size size = window_size(widget);
  // The frame of the window manager is known once the window is on screen.
  if (GdkWindow* gdk_window = gtk_widget_get_window(widget); gdk_window != nullptr && gtk_widget_get_visible(widget)) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    // The frame includes the window manager's decorations, so outer_size can exceed inner_size;
    // before the window is shown, both report the same.
    size = Size{frame.width, frame.height};
  }
  return physical(size, scale_of(widget));
}

Result<std::vector<Monitor>> GtkShell::monitors() const {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail("no_display", "no display");
  std::vector<Monitor> list;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    // Monitor geometry is in logical units, and each monitor is scaled by its own factor.
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    list.push_back(Monitor{physical(Point{area.x, area.y}, scale), physical(Size{area.width, area.height}, scale)});
  }
  return list;
}

Result<void> GtkShell::set_inner_size(std::string_view label, Size logical) {
  return act_on(label, [logical](Window& window) {
    // Recorded as the normal size immediately, so a save before the next configure-event already
    // uses it.
    window.normal_size = logical;
    gtk_window_resize(as_window(window.widget), logical.width, logical.height);
  });
}

Result<void> GtkShell::center(std::string_view label) {
  auto found = find(label);
  if (!found) return found.error();
  Window& window = **found;
  GdkMonitor* monitor = monitor_of(window.widget);
  if (monitor == nullptr) return fail("no_monitor", "no monitor");
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const Size size = window_size(window.widget);
  // Works in logical units. Example: a workarea at x 0 that is 1920 wide and a window 800 wide
  // give x = 560; a window wider than the workarea gets a negative offset.
  window.normal_position = Point{area.x + (area.width - size.width) / 2, area.y + (area.height - size.height) / 2};
  gtk_window_move(as_window(window.widget), window.normal_position->x, window.normal_position->y);
  return {};
}

Result<void> GtkShell::maximize(std::string_view label) {
  return act_on(label, [](Window& window) { gtk_window_maximize(as_window(window.widget)); });
}

}  // namespace velumora::platform
