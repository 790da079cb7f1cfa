#include "platform/gtk_pickers.h"

#include <gtk/gtk.h>

#include <string>

namespace velumora::platform {

struct GtkPickers::Request {
  GtkPickers* owner = nullptr;
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  std::string title;
  std::optional<std::string> start;
  std::optional<std::string> pattern;  // the only files offered
  GtkFileChooserNative* dialog = nullptr;  // main thread only; ours while shown
  bool done = false;                       // under the owner's mutex
  std::optional<std::string> answer;       // under the owner's mutex
};

namespace {

constexpr const char* kApplicationsFolder = "/usr/share/applications";
constexpr const char* kApplicationPattern = "*.desktop";

// GtkFileChooserNative keeps its own dialog (GTK's fallback, when no portal
// is used) to itself, and the window it holds passes its key presses to
// that dialog, so the menu's shortcuts reach the user only when the dialog
// carries them as well. The dialog is found among the top-level windows as
// the file chooser transient for the parent. A portal's dialog belongs to
// another process and keeps its own keys. Needed as long as the native
// dialog gives no access to its window (GTK 3 does not).
void share_accelerators(const DialogParent& parent) {
  if (parent.window == nullptr || parent.accelerators == nullptr) return;
  GList* toplevels = gtk_window_list_toplevels();  // the windows are not referenced
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    if (!GTK_IS_FILE_CHOOSER_DIALOG(window) || gtk_window_get_transient_for(window) != parent.window) continue;
    GSList* groups = gtk_accel_groups_from_object(G_OBJECT(window));  // GTK's list
    if (g_slist_find(groups, parent.accelerators) == nullptr) gtk_window_add_accel_group(window, parent.accelerators);
  }
  g_list_free(toplevels);
}

// The dialog's answer in the form a dialog program prints it.
std::string chosen_path(GtkFileChooserNative* dialog, int response) {
  if (response != GTK_RESPONSE_ACCEPT) return "";
  gchar* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  if (filename == nullptr) return "";  // not a local file
  std::string path = std::string(filename) + "\n";
  g_free(filename);
  return path;
}

struct ShowTask {
  GtkPickers* pickers;
  std::shared_ptr<GtkPickers::Request> request;
};

}  // namespace

GtkPickers::GtkPickers(std::function<DialogParent()> parent) : parent_(std::move(parent)) {}

GtkPickers::~GtkPickers() { close(); }

std::optional<std::string> GtkPickers::choose_folder(const std::string& prompt,
                                                     const std::optional<std::string>& start) {
  auto request = std::make_shared<Request>();
  request->action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  request->title = prompt;
  request->start = start;
  return ask(request);
}

std::optional<std::string> GtkPickers::choose_application(const std::string& prompt) {
  auto request = std::make_shared<Request>();
  request->action = GTK_FILE_CHOOSER_ACTION_OPEN;
  request->title = prompt;
  request->start = kApplicationsFolder;
  request->pattern = kApplicationPattern;
  return ask(request);
}

std::optional<std::string> GtkPickers::ask(const std::shared_ptr<Request>& request) {
  if (g_main_context_is_owner(g_main_context_default())) return std::nullopt;
  request->owner = this;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::nullopt;
    waiting_.push_back(request);
  }
  // Safe from any thread; the task is freed whether or not the loop runs it.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* task = static_cast<ShowTask*>(data);
        task->pickers->show(task->request);
        return G_SOURCE_REMOVE;
      },
      new ShowTask{this, request}, [](gpointer data) { delete static_cast<ShowTask*>(data); });
  std::unique_lock lock(mutex_);
  answered_.wait(lock, [&] { return request->done; });
  return request->answer;
}

void GtkPickers::show(const std::shared_ptr<Request>& request) {
  {
    std::lock_guard lock(mutex_);
    if (request->done) return;  // closed before the loop came to it
  }
  const DialogParent parent = parent_ ? parent_() : DialogParent{};
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(request->title.c_str(), parent.window, request->action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (request->start) gtk_file_chooser_set_current_folder(chooser, request->start->c_str());
  if (request->pattern) {
    GtkFileFilter* filter = gtk_file_filter_new();  // floating: the chooser takes it
    gtk_file_filter_set_name(filter, request->pattern->c_str());
    gtk_file_filter_add_pattern(filter, request->pattern->c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  request->dialog = dialog;
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* shown, int response, gpointer data) {
                     auto* answered = static_cast<Request*>(data);
                     answered->owner->answer(*answered, chosen_path(GTK_FILE_CHOOSER_NATIVE(shown), response));
                   }),
                   request.get());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  share_accelerators(parent);
}

void GtkPickers::answer(Request& request, std::optional<std::string> answer) {
  // The request stays alive while it is waiting_, so until the end of this.
  if (GtkFileChooserNative* dialog = request.dialog) {
    request.dialog = nullptr;
    g_signal_handlers_disconnect_by_data(dialog, &request);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
    g_object_unref(dialog);
  }
  std::lock_guard lock(mutex_);
  if (!request.done) {
    request.done = true;
    request.answer = std::move(answer);
  }
  std::erase_if(waiting_, [&](const std::shared_ptr<Request>& item) { return item.get() == &request; });
  answered_.notify_all();
}

void GtkPickers::close() {
  std::vector<std::shared_ptr<Request>> waiting;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    waiting = waiting_;
  }
  for (const auto& request : waiting) answer(*request, std::nullopt);
}

}  // namespace velumora::platform
