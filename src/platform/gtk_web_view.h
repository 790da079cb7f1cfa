// The WebKitGTK side of the desktop shell: one web context for all windows,
// keeping website data (local storage, IndexedDB, cache) under the data
// folder so that it survives a restart, with the web process in WebKit's
// sandbox; and one web view per window with its injected script and its
// navigation, new-window and download handlers. Main thread only.
//
// The web view has no script bridge to the program: no script message
// handler (so WebKit defines no `window.webkit` in the page), no URI scheme
// of its own, no web-process extension, and no user script but the
// injected one. The page reaches the program only through the gated
// loopback server. tests/platform/script_bridge_test.cpp keeps it so.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

#include "platform/shell.h"

namespace velumora::platform {

// The shell's web context, with its data in data_dir / "webview". The
// sandbox is enabled unless the system refuses it, which shell.log in
// `data_dir` then says. The caller owns the reference.
WebKitWebContext* make_web_context(const std::filesystem::path& data_dir);

// A web view (a floating widget) that runs `init_script` at the start of
// every document of its top-level frame and asks `handlers` before it
// navigates, opens a window or downloads. Loads nothing yet.
WebKitWebView* make_web_view(WebKitWebContext* context, const std::string& init_script, WindowHandlers handlers);

}  // namespace velumora::platform
