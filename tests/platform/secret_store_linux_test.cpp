// The Secret Service store against a real service: run by ctest inside
// dbus-run-session with an unlocked gnome-keyring (with_keyring.sh), and
// against a bus that never answers. Skipped when neither is set up.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "base/process.h"
#include "platform/secret_store.h"
#include "proxy/cookie_jar.h"
#include "proxy/proxy_fixture.h"

namespace velumora::platform {
namespace {

using namespace std::chrono_literals;
using Status = SecretLoad::Status;

bool has_secret_service() {
  const char* flag = std::getenv("VELUMORA_SECRET_SERVICE");
  return flag != nullptr && std::string_view(flag) == "1";
}

TEST(SecretServiceStore, SavesLoadsAndIsSeenBySecretTool) {
  if (!has_secret_service()) GTEST_SKIP() << "needs dbus-run-session and gnome-keyring (ctest runs it so)";
  SecretStore& store = system_secret_store();
  const SecretItem item{"com.velumora.desktop.test", "round-trip"};
  EXPECT_EQ(store.load(item).status, Status::kMissing);
  ASSERT_TRUE(store.save(item, "{\"a\":\"1\"}"));
  ASSERT_TRUE(store.save(item, "{\"a\":\"2\",\"é\":\"ü\"}"));  // replaces, never adds a second item
  const SecretLoad loaded = store.load(item);
  EXPECT_EQ(loaded.status, Status::kFound);
  EXPECT_EQ(loaded.data, "{\"a\":\"2\",\"é\":\"ü\"}");
  EXPECT_EQ(store.load(SecretItem{item.service, "other"}).status, Status::kMissing);
  EXPECT_FALSE(store.save(item, "\xff"));  // not UTF-8

  auto shown = run_process_capture({"secret-tool", "lookup", "service", item.service, "account", item.account});
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->status, 0);
  EXPECT_EQ(shown->output, "{\"a\":\"2\",\"é\":\"ü\"}");
}

// The session survives a restart: a second program state, with a new jar,
// sends the cookie the first one stored.
TEST(SecretServiceStore, CookiesAreSentAgainAfterARestart) {
  if (!has_secret_service()) GTEST_SKIP() << "needs dbus-run-session and gnome-keyring (ctest runs it so)";
  test::ProxyFixtureOptions options;
  options.secret_store = &system_secret_store();
  {
    test::ProxyFixture first(test::reply_with(200, {{"Set-Cookie", "sid=restart-1; Path=/; HttpOnly"}}, "in"),
                             options);
    EXPECT_EQ(first.harness().get("/api/login").body, "in");
  }
  auto shown = run_process_capture(
      {"secret-tool", "lookup", "service", "com.velumora.desktop.session", "account", "cookies"});
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->output, "{\"sid\":\"restart-1\"}");
  test::ProxyFixture second(test::reply_with(200, {}, "ok"), options);
  EXPECT_EQ(second.harness().get("/api/me").status, 200);
  ASSERT_EQ(second.upstream().requests().size(), 1u);
  EXPECT_EQ(second.upstream().requests()[0].header("Cookie"), "sid=restart-1");
}

// A session bus that takes the connection and never answers: every call
// gives up after the store's time-out instead of holding its thread. The
// second one too, though the first left a cancelled connection behind:
// it must try the bus again rather than fail at once with that error.
TEST(SecretServiceSilent, CallsEndAfterTheTimeout) {
  const char* flag = std::getenv("VELUMORA_SECRET_SERVICE_SILENT");
  if (flag == nullptr || std::string_view(flag) != "1") GTEST_SKIP() << "ctest runs it in a process of its own";
  char folder[] = "/tmp/velumora-silent-bus-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/bus";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);

  for (int round = 0; round < 2; ++round) {
    const auto started = std::chrono::steady_clock::now();
    if (round == 0) {
      const SecretLoad loaded = system_secret_store().load(proxy::cookie_jar_item());
      EXPECT_EQ(loaded.status, Status::kTimedOut) << loaded.message;
    } else {
      auto saved = system_secret_store().save(proxy::cookie_jar_item(), "{}");
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().code, "timeout") << saved.error().message;
    }
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, kSecretStoreTimeout - 1s);
    EXPECT_LT(took, kSecretStoreTimeout + 5s);
  }
  ::close(listener);
  ::unlink(path.c_str());
  ::rmdir(folder);
}

}  // namespace
}  // namespace velumora::platform
