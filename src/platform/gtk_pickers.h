// The pickers of the window shell on a desktop: GTK's file chooser
// (GtkFileChooserNative: GTK's own dialog, or the desktop's portal where GTK
// is set to use one), modal and transient for the window the dialogs belong
// to, so that it opens over that window, never behind it, and holds it
// until the user answers. The application chooser opens the folder of
// desktop entries and offers only "*.desktop" files, as zenity's does
// (platform/pickers_linux.cpp).
//
// Threads: choose_folder and choose_application are called on request
// threads. Each hands its dialog to the main thread, where GTK runs, and
// waits there for the answer, however long the user takes. Called on the
// main thread itself they answer none (the wait would stop the loop that
// shows the dialog). close(), on the main thread, ends every open dialog
// with none and answers every later call with none at once: the shell calls
// it when its loop ends or the window goes, so that no request thread waits
// for a loop that no longer runs.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/pickers.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkAccelGroup GtkAccelGroup;

namespace velumora::platform {

// The window a dialog belongs to, and the keyboard shortcuts of its menu,
// which keep working while the dialog holds the window (Ctrl+Q quits).
// Either may be null: the dialog then opens on its own, or without them.
struct DialogParent {
  GtkWindow* window = nullptr;
  GtkAccelGroup* accelerators = nullptr;
};

class GtkPickers final : public Pickers {
 public:
  // `parent` is asked on the main thread, each time a dialog opens.
  explicit GtkPickers(std::function<DialogParent()> parent);
  // Main thread; after every call has returned.
  ~GtkPickers() override;
  GtkPickers(const GtkPickers&) = delete;
  GtkPickers& operator=(const GtkPickers&) = delete;

  // Answer as Pickers says: the chosen path and a line end; an empty text
  // when the user cancelled; none when no dialog could be shown or it was
  // ended by close().
  std::optional<std::string> choose_folder(const std::string& prompt,
                                           const std::optional<std::string>& start) override;
  std::optional<std::string> choose_application(const std::string& prompt) override;

  // Main thread. Ends every dialog with none, now and from now on.
  void close();

  struct Request;  // one call's dialog and answer

 private:

  std::optional<std::string> ask(const std::shared_ptr<Request>& request);
  // Main thread.
  void show(const std::shared_ptr<Request>& request);
  void answer(Request& request, std::optional<std::string> answer);

  std::function<DialogParent()> parent_;
  std::mutex mutex_;
  std::condition_variable answered_;
  bool closed_ = false;                            // under mutex_
  std::vector<std::shared_ptr<Request>> waiting_;  // under mutex_: asked, not yet answered
};

}  // namespace velumora::platform
