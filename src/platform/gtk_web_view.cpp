#include "platform/gtk_web_view.h"

#include "base/process.h"
#include "base/shell_log.h"

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or later is needed (webkit_web_view_evaluate_javascript, navigation actions)"
#endif

namespace velumora::platform {
namespace {

constexpr const char* kHandlersKey = "velumora-window-handlers";

// The bubblewrap that WebKitGTK runs (its build fixes the path).
constexpr const char* kBubblewrap = "/usr/bin/bwrap";

// WebKit starts its sandboxed web process with bubblewrap; where the system
// forbids the namespaces it needs (a container without the privilege, for
// one), that start fails and no page ever loads. A bubblewrap run of the
// same kind, made here first, tells whether the sandbox can work.
bool sandbox_can_start() {
  const auto status = run_process({kBubblewrap, "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "--proc",
                                   "/proc", "--dev", "/dev", "true"},
                                  ProcessOptions{std::nullopt, true, true, true});
  return status && *status == 0;
}

const WindowHandlers* handlers_of(WebKitWebView* view) {
  if (view == nullptr) return nullptr;
  return static_cast<const WindowHandlers*>(g_object_get_data(G_OBJECT(view), kHandlersKey));
}

std::string request_uri(WebKitURIRequest* request) {
  const char* uri = request == nullptr ? nullptr : webkit_uri_request_get_uri(request);
  return uri == nullptr ? std::string() : std::string(uri);
}

std::string navigation_uri(WebKitNavigationAction* action) {
  return action == nullptr ? std::string() : request_uri(webkit_navigation_action_get_request(action));
}

// WebKitGTK does not say which frame a navigation is for, so embedded
// frames pass the same check as the top-level one (about:srcdoc is allowed
// for them).
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  const WindowHandlers* handlers = handlers_of(view);
  if (handlers == nullptr) return FALSE;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      const std::string uri = navigation_uri(webkit_navigation_policy_decision_get_navigation_action(navigation));
      if (!handlers->on_navigation || handlers->on_navigation(uri)) return FALSE;  // WebKit's default: load
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      const std::string uri = navigation_uri(webkit_navigation_policy_decision_get_navigation_action(navigation));
      if (handlers->on_new_window) handlers->on_new_window(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;  // a response: WebKit shows it or, when it cannot, downloads it
  }
}

// Script-opened windows (window.open) arrive here without a policy decision.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
  const WindowHandlers* handlers = handlers_of(view);
  if (handlers != nullptr && handlers->on_new_window) handlers->on_new_window(navigation_uri(action));
  return nullptr;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  const WindowHandlers* handlers = handlers_of(webkit_download_get_web_view(download));
  const std::string uri = request_uri(webkit_download_get_request(download));
  if (handlers == nullptr || !handlers->allow_download || !handlers->allow_download(uri)) {
    webkit_download_cancel(download);
  }
}

}  // namespace

WebKitWebContext* make_web_context(const std::filesystem::path& data_dir) {
  const std::filesystem::path root = data_dir / "webview";
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", (root / "data").c_str(), "base-cache-directory",
                                      (root / "cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // No HTTP cache: the pages come from memory over loopback anyway, and the
  // disk cache would keep the launch address, token included, in its
  // records of the first page's subresources.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (sandbox_can_start()) {
    webkit_web_context_set_sandbox_enabled(context, TRUE);
  } else {
    append_shell_log(data_dir, "không bật được hộp cát của tiến trình web (bwrap bị từ chối), "
                                            "chạy không có hộp cát");
  }
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
  return context;
}

WebKitWebView* make_web_view(WebKitWebContext* context, const std::string& init_script, WindowHandlers handlers) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_set_data_full(G_OBJECT(view), kHandlersKey, new WindowHandlers(std::move(handlers)),
                         [](gpointer data) { delete static_cast<WindowHandlers*>(data); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  return view;
}

}  // namespace velumora::platform
