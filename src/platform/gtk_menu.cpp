/*
 * Builds a GTK menu bar from the program's Menu for one window. make_menu_bar turns each submenu
 * into a GTK menu, filtering its items through shown_items, and make_item gives each item a
 * widget. Custom items call on_custom with their id and carry their accelerator in the window's
 * group. Predefined items get an action from predefined_action, and an item without one is shown
 * but inert. Every action shares one MenuTargets through a shared_ptr, which is freed when the
 * last signal closure holding it goes.
 */
#include "platform/gtk_menu.h"

#include <memory>
#include <vector>

#include "base/text.h"

namespace velumora::platform {
namespace {

using Kind = MenuItem::Kind;
using Action = std::function<void()>;

// Items that only macOS has: no GTK counterpart, so not shown.
bool is_mac_only(Kind kind) {
  return kind == Kind::kServices || kind == Kind::kHide || kind == Kind::kHideOthers || kind == Kind::kShowAll;
}

// The items to show, without separators at either end or next to each
// other (leaving out the macOS items leaves such separators behind).
std::vector<const MenuItem*> shown_items(const Submenu& submenu) {
  std::vector<const MenuItem*> shown;
  for (const MenuItem& item : submenu.items) {
    if (is_mac_only(item.kind)) continue;
    // Example: [Services, separator, Hide, separator, Quit] keeps only Quit, because the macOS
    // items drop out and each separator then finds shown empty.
    if (item.kind == Kind::kSeparator && (shown.empty() || shown.back()->kind == Kind::kSeparator)) continue;
    shown.push_back(&item);
  }
  while (!shown.empty() && shown.back()->kind == Kind::kSeparator) shown.pop_back();
  // The pointers point into submenu.items, and make_menu_bar uses them only while it still holds
  // the menu.
  return shown;
}

const char* editing_command(Kind kind) {
  switch (kind) {
    case Kind::kUndo: return WEBKIT_EDITING_COMMAND_UNDO;
    case Kind::kRedo: return WEBKIT_EDITING_COMMAND_REDO;
    case Kind::kCut: return WEBKIT_EDITING_COMMAND_CUT;
    case Kind::kCopy: return WEBKIT_EDITING_COMMAND_COPY;
    case Kind::kPaste: return WEBKIT_EDITING_COMMAND_PASTE;
    case Kind::kSelectAll: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    // Other kinds are not editing items, so predefined_action goes on to its own switch.
    default: return nullptr;
  }
}

// "CmdOrCtrl+Q" → "<Control>q". Cmd alone is the Super key here, as on
// other desktops that have no Command key.
std::string gtk_accelerator_text(std::string_view accelerator) {
  std::string text;
  std::string_view rest = accelerator;
  // Each '+' ends a modifier, and whatever follows the last one is the key. Example:
  // "CmdOrCtrl+Shift+S" gives "<Control><Shift>" with "S" left as the key.
  for (size_t plus = rest.find('+'); plus != std::string_view::npos; plus = rest.find('+')) {
    const std::string modifier = ascii_lower(rest.substr(0, plus));
    rest.remove_prefix(plus + 1);
    if (modifier == "cmdorctrl" || modifier == "commandorcontrol" || modifier == "ctrl" || modifier == "control") {
      text += "<Control>";
    } else if (modifier == "cmd" || modifier == "command" || modifier == "super" || modifier == "meta") {
      text += "<Super>";
    } else if (modifier == "shift") {
      text += "<Shift>";
    } else if (modifier == "alt" || modifier == "option") {
      text += "<Alt>";
    } else {
      // A single unknown modifier makes the whole accelerator unusable; the empty text makes
      // add_accelerator drop it.
      return {};
    }
  }
  // "Ctrl+" with no key after it also gives empty text.
  if (rest.empty()) return {};
  // A one-character key is lowered, so "S" becomes "s"; longer key names such as "F5" pass as
  // written.
  return text + (rest.size() == 1 ? ascii_lower(rest) : std::string(rest));
}

// data is the Action that on_activate put on the heap for this item.
void run_action(GtkMenuItem*, gpointer data) { (*static_cast<Action*>(data))(); }

// The action is freed with the signal's closure, after any call that is
// under way: Close Window destroys the menu from inside its own action.
void on_activate(GtkWidget* item, Action action) {
  g_signal_connect_data(item, "activate", G_CALLBACK(run_action), new Action(std::move(action)),
                        [](gpointer data, GClosure*) { delete static_cast<Action*>(data); }, GConnectFlags{});
}

void add_accelerator(GtkWidget* item, std::string_view accelerator, GtkAccelGroup* accelerators) {
  if (accelerator.empty()) return;
  const std::string text = gtk_accelerator_text(accelerator);
  guint key = 0;
  GdkModifierType modifiers{};
  if (!text.empty()) gtk_accelerator_parse(text.c_str(), &key, &modifiers);
  // gtk_accelerator_parse leaves key at 0 for text it cannot read, so such an item gets no
  // shortcut.
  if (key == 0) return;
  gtk_widget_add_accelerator(item, "activate", accelerators, key, modifiers, GTK_ACCEL_VISIBLE);
}

// The action of a predefined item; empty for one without a GTK counterpart.
Action predefined_action(const MenuItem& item, const std::shared_ptr<const MenuTargets>& targets) {
  if (const char* command = editing_command(item.kind)) {
    // targets is captured by shared_ptr, so the window and view pointers stay reachable for as
    // long as the action exists; command points to a constant string.
    return [targets, command] { webkit_web_view_execute_editing_command(targets->view, command); };
  }
  switch (item.kind) {
    case Kind::kAbout:
      return [targets, name = item.about_name, version = item.about_version] {
        gtk_show_about_dialog(targets->window, "program-name", name.c_str(), "version", version.c_str(), nullptr);
      };
    case Kind::kMinimize:
      return [targets] { gtk_window_iconify(targets->window); };
    case Kind::kZoom:
      return [targets] {
        if (gtk_window_is_maximized(targets->window)) {
          gtk_window_unmaximize(targets->window);
        } else {
          gtk_window_maximize(targets->window);
        }
      };
    case Kind::kCloseWindow:
      return [targets] { targets->request_close(); };
    default:
      return {};
  }
}

GtkWidget* make_item(const MenuItem& item, const std::shared_ptr<const MenuTargets>& targets,
                     GtkAccelGroup* accelerators) {
  if (item.kind == Kind::kSeparator) return gtk_separator_menu_item_new();
  GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
  if (item.kind == Kind::kCustom) {
    // Only custom items follow enabled; predefined items stay sensitive.
    gtk_widget_set_sensitive(widget, item.enabled);
    on_activate(widget, [targets, id = item.id] { targets->on_custom(id); });
    add_accelerator(widget, item.accelerator, accelerators);
  } else if (Action action = predefined_action(item, targets)) {
    on_activate(widget, std::move(action));
  }
  return widget;
}

}  // namespace

GtkWidget* make_menu_bar(const Menu& menu, MenuTargets targets, GtkAccelGroup* accelerators) {
  // One MenuTargets serves every item in every submenu, and each action keeps it alive.
  const auto shared = std::make_shared<const MenuTargets>(std::move(targets));
  GtkWidget* bar = gtk_menu_bar_new();
  for (const Submenu& submenu : menu.submenus) {
    GtkWidget* items = gtk_menu_new();
    // Ties the window's group to each menu so that the items' accelerators belong to the same
    // group the window listens to.
    gtk_menu_set_accel_group(GTK_MENU(items), accelerators);
    for (const MenuItem* item : shown_items(submenu)) {
      gtk_menu_shell_append(GTK_MENU_SHELL(items), make_item(*item, shared, accelerators));
    }
    GtkWidget* title = gtk_menu_item_new_with_label(submenu.title.c_str());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), title);
  }
  return bar;
}

}  // namespace velumora::platform
