/*
 * Builds the three menus from one label table picked by the language setting, with each Label
 * enumerator indexing the same position in both tables. Quit is the only custom item: its click
 * comes back through on_menu_event with kQuitItemId and passes the close guard before the shell
 * exits. A second launch only raises the window "main" if it exists.
 */
#include "lib/app_menu.h"

#include "base/semantic_version.h"
#include "desktop_api/settings.h"
#include "lib/close_guard.h"

namespace velumora::lib {
namespace {

using Kind = platform::MenuItem::Kind;

// The order must match the tables below, position for position, for all 17 entries.
enum Label : size_t {
  kAbout, kServices, kHide, kHideOthers, kShowAll, kQuit, kEditMenu, kUndo, kRedo, kCut, kCopy, kPaste,
  kSelectAll, kWindowMenu, kMinimize, kZoom, kCloseWindow,
};

platform::MenuItem predefined(Kind kind, std::string_view label) {
  platform::MenuItem item;
  item.kind = kind;
  item.label = std::string(label);
  return item;
}

platform::MenuItem separator() { return platform::MenuItem{}; }

}  // namespace

const MenuLabels& english_menu_labels() {
  // Static, so the returned reference stays valid for the program's life.
  static constexpr MenuLabels kLabels = {
      "About Velumora", "Services", "Hide Velumora", "Hide Others", "Show All", "Quit Velumora",
      "Edit",           "Undo",     "Redo",          "Cut",         "Copy",     "Paste",
      "Select All",     "Window",   "Minimize",      "Zoom",        "Close Window"};
  return kLabels;
}

const MenuLabels& vietnamese_menu_labels() {
  static constexpr MenuLabels kLabels = {
      "Giới thiệu Velumora", "Dịch vụ", "Ẩn Velumora",  "Ẩn các ứng dụng khác", "Hiện tất cả", "Thoát Velumora",
      "Sửa",                 "Hoàn tác", "Làm lại",     "Cắt",                  "Sao chép",    "Dán",
      "Chọn tất cả",         "Cửa sổ",   "Thu nhỏ",     "Phóng to",             "Đóng cửa sổ"};
  return kLabels;
}

const MenuLabels& menu_labels_for(const std::optional<std::string>& language) {
  // Anything but exactly "en", absent included, gives Vietnamese; "EN" gives Vietnamese too.
  return language == "en" ? english_menu_labels() : vietnamese_menu_labels();
}

Result<platform::Menu> build_app_menu(App& app) {
  auto data_dir = app.shell().data_dir();
  // The menu needs the settings file, so without a data folder nothing is built and the error is
  // passed on.
  if (!data_dir) return data_dir.error();
  const MenuLabels& text = menu_labels_for(desktop_api::read_language_setting(*data_dir));
  const ProductInfo& product = app.context().product;

  platform::MenuItem quit;
  // Custom, unlike the predefined items, so its click is reported by id to on_menu_event.
  quit.kind = Kind::kCustom;
  quit.id = std::string(kQuitItemId);
  quit.label = std::string(text[kQuit]);
  quit.accelerator = std::string(kQuitAccelerator);

  platform::MenuItem about = predefined(Kind::kAbout, text[kAbout]);
  about.about_name = product.name;
  about.about_version = format_semantic_version(product.version);

  platform::Menu menu;
  menu.submenus.push_back(platform::Submenu{
      product.name,
      {about, separator(), predefined(Kind::kServices, text[kServices]), separator(),
       predefined(Kind::kHide, text[kHide]), predefined(Kind::kHideOthers, text[kHideOthers]),
       predefined(Kind::kShowAll, text[kShowAll]), separator(), quit},
      false});
  menu.submenus.push_back(platform::Submenu{
      std::string(text[kEditMenu]),
      {predefined(Kind::kUndo, text[kUndo]), predefined(Kind::kRedo, text[kRedo]), separator(),
       predefined(Kind::kCut, text[kCut]), predefined(Kind::kCopy, text[kCopy]),
       predefined(Kind::kPaste, text[kPaste]), predefined(Kind::kSelectAll, text[kSelectAll])},
      false});
  menu.submenus.push_back(platform::Submenu{
      std::string(text[kWindowMenu]),
      {predefined(Kind::kMinimize, text[kMinimize]), predefined(Kind::kZoom, text[kZoom]), separator(),
       predefined(Kind::kCloseWindow, text[kCloseWindow])},
      true});
  return menu;
}

void on_menu_event(App& app, std::string_view id) {
  // Any other id is ignored; a blocked quit leaves the program running with the page notified.
  if (id == kQuitItemId && !should_block_close(app)) app.shell().exit(0);
}

// The arguments and working folder of the second launch are not used; each step's failure is
// ignored.
void focus_main_window(App& app, const std::vector<std::string>&, const std::string&) {
  platform::Shell& shell = app.shell();
  if (!shell.has_window("main")) return;
  (void)shell.unminimize("main");
  (void)shell.show("main");
  (void)shell.focus("main");
}

}  // namespace velumora::lib
