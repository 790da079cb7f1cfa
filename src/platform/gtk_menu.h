// The program's menu as a GTK menu bar in one window. Predefined items act
// on that window and its web view: About opens an about box, the edit items
// run WebKit's editing commands, Minimize iconifies, Zoom toggles maximised,
// Close Window asks to close like the window's close button. The macOS-only
// items (Services, Hide, Hide Others, Show All) have no GTK counterpart and
// are left out. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

#include "platform/shell.h"

namespace velumora::platform {

// What the menu of one window acts on. The widgets outlive the menu bar,
// which is their child.
struct MenuTargets {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::function<void()> request_close;                 // Close Window
  std::function<void(std::string_view id)> on_custom;  // the program's own items
};

// A menu bar (a floating widget) holding the menu's submenus. Accelerators
// of the program's own items ("CmdOrCtrl+Q" is Ctrl+Q here) go into
// `accelerators`, which the window holds; one that does not parse is left
// out.
GtkWidget* make_menu_bar(const Menu& menu, MenuTargets targets, GtkAccelGroup* accelerators);

}  // namespace velumora::platform
