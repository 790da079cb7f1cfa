/*
 * Drives should_block_close through a test harness whose fake clock, shell and settings let each
 * test set the export state, advance time and read the window operations a held close produces. A
 * held attempt unminimizes, shows and focuses the main window and dispatches a close-requested
 * event to it. A released attempt sets busy.closing, and once it is set later exports do not hold
 * again. Further tests cover which settings values turn the hold off, which window and run events
 * consult it, and an app without harness state.
 */
#include "lib/close_guard.h"

#include <gtest/gtest.h>

#include "desktop_api/busy.h"
#include "lib/run_events.h"
#include "support/harness.h"

namespace velumora::lib {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

class CloseGuard : public ::testing::Test {
 protected:
  // Settings are read under their mutex, so the value is replaced while holding it.
  void set_setting(Json value) {
    std::lock_guard lock(h.state().api.settings.mutex);
    h.state().api.settings.value = std::move(value);
  }
  void report_exporting(bool exporting) { desktop_api::set_exporting(h.state().api.busy, exporting); }
  bool attempt() { return should_block_close(h.app()); }
  // Window operations after creating the window.
  std::vector<std::string> raised() {
    // The first recorded operation is the window's creation; dropping it leaves only what the
    // close attempts added.
    auto ops = h.shell().operations();
    ops.erase(ops.begin());
    return ops;
  }

  test::Harness h;
};

const std::vector<std::string> kRaiseOnce = {"unminimize main", "show main", "focus main",
                                             "eval main: window.dispatchEvent(new Event('velumora:close-requested'))"};

TEST_F(CloseGuard, LetsEverythingThroughWhenNothingIsExported) {
  EXPECT_FALSE(attempt());
  EXPECT_TRUE(h.state().api.busy.closing.load());
  EXPECT_TRUE(raised().empty());
}

TEST_F(CloseGuard, HoldsForTenSecondsAfterTheFirstHeldAttempt) {
  report_exporting(true);
  EXPECT_TRUE(attempt());
  EXPECT_EQ(raised(), kRaiseOnce);
  h.clock().advance(seconds(3));
  EXPECT_TRUE(attempt());
  EXPECT_EQ(raised().size(), 2 * kRaiseOnce.size());
  // The hold period includes its end: 3 s + 7 s is exactly 10 s after the first held attempt, and
  // one more nanosecond releases it.
  h.clock().advance(seconds(7));  // exactly 10 s after the first: still held
  EXPECT_TRUE(attempt());
  EXPECT_FALSE(h.state().api.busy.closing.load());
  h.clock().advance(nanoseconds(1));
  EXPECT_FALSE(attempt());
  EXPECT_TRUE(h.state().api.busy.closing.load());
  report_exporting(true);  // closing is never cleared
  EXPECT_FALSE(attempt());
}

TEST_F(CloseGuard, AReportRestartsTheGracePeriod) {
  report_exporting(true);
  EXPECT_TRUE(attempt());
  h.clock().advance(seconds(9));
  report_exporting(true);
  h.clock().advance(seconds(3));  // 12 s after the first hold, 3 s after the report
  EXPECT_TRUE(attempt());
  // The report at 9 s reset the period, so the held attempt at 12 s starts a new 10 s span: still
  // held at 22 s and released at 23 s.
  h.clock().advance(seconds(10));
  EXPECT_TRUE(attempt());
  h.clock().advance(seconds(1));
  EXPECT_FALSE(attempt());
}

TEST_F(CloseGuard, OnlyTheBooleanFalseTurnsTheConfirmationOff) {
  struct Case {
    Json settings;
    bool held;
  };
  // Only a JSON boolean false, either under the dotted key or nested in a "general" object, turns
  // the hold off; the string "false", 0, true or a missing key all keep it.
  const Case cases[] = {
      {Json::object(), true},
      {Json{{"general.confirmCloseWhileExporting", false}}, false},
      {Json{{"general", {{"confirmCloseWhileExporting", false}}}}, false},
      {Json{{"general.confirmCloseWhileExporting", "false"}}, true},
      {Json{{"general.confirmCloseWhileExporting", 0}}, true},
      {Json{{"general.confirmCloseWhileExporting", true}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.dump());
    // Each case resets closing, because a released case sets it and would otherwise leave every
    // later case released.
    h.state().api.busy.closing.store(false);
    report_exporting(true);
    set_setting(c.settings);
    EXPECT_EQ(attempt(), c.held);
  }
}

TEST_F(CloseGuard, WindowAndRunEventsConsultIt) {
  report_exporting(true);
  // Only the window labelled exactly "main", and only its close request, is held. An exit request
  // with code 0 goes through, one with no code is held, and kExit never is.
  EXPECT_FALSE(on_close_requested(h.app(), "Main", platform::WindowEvent::kCloseRequested));
  EXPECT_FALSE(on_close_requested(h.app(), "other", platform::WindowEvent::kCloseRequested));
  EXPECT_FALSE(on_close_requested(h.app(), "main", platform::WindowEvent::kDestroyed));
  EXPECT_TRUE(on_close_requested(h.app(), "main", platform::WindowEvent::kCloseRequested));
  EXPECT_FALSE(handle_run_event(h.app(), platform::RunEvent{platform::RunEvent::Kind::kExitRequested, 0}));
  EXPECT_TRUE(handle_run_event(h.app(), platform::RunEvent{platform::RunEvent::Kind::kExitRequested, std::nullopt}));
  EXPECT_FALSE(handle_run_event(h.app(), platform::RunEvent{platform::RunEvent::Kind::kExit, std::nullopt}));
}

TEST(CloseGuardWithoutState, NeverHolds) {
  test::TempDir home;
  test::FakeShell shell(home / "d", home / "c");
  test::FakeRandom random;
  test::FakeMachine machine;
  test::FakeClock clock;
  test::RecordingOpener opener;
  // An App built from fakes and a default AppContext, with no harness state where exports could be
  // reported.
  App app(Services{&shell, &random, &machine, &clock, &opener}, AppContext{});
  EXPECT_FALSE(should_block_close(app));
}

}  // namespace
}  // namespace velumora::lib
