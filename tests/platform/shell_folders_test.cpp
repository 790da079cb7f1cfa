#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/headless_shell.h"
#include "support/temp_dir.h"

namespace velumora::platform {
namespace {

// Sets an environment variable for one scope, then puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The shell derives both folders from the identifier it is given: the data
// folder under the XDG data home, the configuration folder under the XDG
// configuration home, two folders.
TEST(ShellFolders, AreTheIdentifiersFolderInTheTwoXdgHomes) {
  test::TempDir home;
  struct Case {
    std::optional<std::string> data_home;
    std::optional<std::string> config_home;
    std::string data;
    std::string config;
  };
  const std::string h = home.path().string();
  const Case cases[] = {
      {h + "/xdg-data", h + "/xdg-config", h + "/xdg-data/org.example.shell", h + "/xdg-config/org.example.shell"},
      {std::nullopt, std::nullopt, h + "/.local/share/org.example.shell", h + "/.config/org.example.shell"},
      {"relative", "", h + "/.local/share/org.example.shell", h + "/.config/org.example.shell"},  // ignored
  };
  const ScopedVariable home_variable("HOME", h);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    const ScopedVariable data_home("XDG_DATA_HOME", c.data_home);
    const ScopedVariable config_home("XDG_CONFIG_HOME", c.config_home);
    const HeadlessShell shell("org.example.shell");
    const auto data = shell.data_dir();
    const auto config = shell.config_dir();
    ASSERT_TRUE(data);
    ASSERT_TRUE(config);
    EXPECT_EQ(data->string(), c.data);
    EXPECT_EQ(config->string(), c.config);
  }
}

}  // namespace
}  // namespace velumora::platform
