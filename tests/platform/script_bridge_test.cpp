// The web view has no script bridge to the program (platform/gtk_web_view.h):
// page script can reach the program only over the gated loopback server.
// WebKitGTK offers no way to list what a web view exposes, so this reads
// the program's sources for the calls that would open a bridge. The end-to-
// end window test checks the outcome in the page (`typeof window.webkit`).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/files.h"

namespace velumora {
namespace {

namespace fs = std::filesystem;

size_t count_of(std::string_view text, std::string_view word) {
  size_t count = 0;
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) ++count;
  return count;
}

// Source file (relative to src/) to how often `word` occurs in it.
std::map<std::string, size_t> occurrences(std::string_view word) {
  const fs::path root = VELUMORA_TEST_SOURCE_DIR;
  std::map<std::string, size_t> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    const auto text = read_file(entry.path());
    if (!text) {
      ADD_FAILURE() << "cannot read " << entry.path();
      continue;
    }
    if (const size_t n = count_of(*text, word)) found[entry.path().lexically_relative(root).generic_string()] = n;
  }
  return found;
}

TEST(ScriptBridge, TheWebViewRegistersNoHandlerNoSchemeNoExtension) {
  const char* const forbidden[] = {
      "register_script_message_handler",     // window.webkit.messageHandlers (and its reply form)
      "register_uri_scheme",                 // a scheme the program would answer outside the server
      "web_extensions_directory",            // code loaded into the web process
      "initialize-web-extensions",
      "initialize-web-process-extensions",
      "WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES",  // the injected script runs in the top frame only
  };
  for (const char* word : forbidden) {
    SCOPED_TRACE(word);
    EXPECT_EQ(occurrences(word), (std::map<std::string, size_t>{}));
  }
}

TEST(ScriptBridge, TheInjectedScriptIsTheOnlyUserScript) {
  // One content manager, holding one script: the one made from the window's
  // injected script.
  const std::map<std::string, size_t> once_in_web_view{{"platform/gtk_web_view.cpp", 1}};
  EXPECT_EQ(occurrences("webkit_user_content_manager_new"), once_in_web_view);
  EXPECT_EQ(occurrences("webkit_user_content_manager_add_script"), once_in_web_view);
  EXPECT_EQ(occurrences("webkit_user_script_new"), once_in_web_view);
  EXPECT_EQ(occurrences("webkit_user_content_manager_add_style_sheet"), (std::map<std::string, size_t>{}));
}

}  // namespace
}  // namespace velumora
