/*
 * Builds one running program per test: a temporary home with a data folder, the fakes, the real
 * start-up, a thread running the accept loop on the port start-up opened, and then the main
 * window. Teardown runs in reverse: it stops the server before joining that thread, then waits for
 * the request slots and the part-file clean-up.
 */
#include "support/harness.h"

#include <gtest/gtest.h>

#include "files/part_files.h"
#include "lib/main_window.h"
#include "platform/shell_common.h"
#include "web/asset_table.h"

namespace velumora::test {

// prepare runs before start-up reads the data folder, and machine runs before start-up reads the
// fake machine's facts; configure sees the built state before the accept thread exists, so no
// request can see that state half set.
Harness::Harness(HarnessOptions options) {
  data_dir_ = home_ / "data" / "com.velumora.desktop";
  std::filesystem::create_directories(data_dir_);
  if (options.prepare) options.prepare(data_dir_);
  if (options.machine) options.machine(machine_);
  shell_ = std::make_unique<FakeShell>(data_dir_, home_ / "config" / "com.velumora.desktop");
  const web::AssetTable& assets = options.assets ? *options.assets : web::embedded_assets();
  app_ = std::make_shared<lib::App>(lib::Services{shell_.get(), &random_, &machine_, &clock_, &opener_, &pickers_, &file_manager_,
                                                  options.secret_store ? options.secret_store : &secrets_, &launcher_},
                                    lib::generate_context(assets));
  lib::SetupOptions setup;
  setup.ports = lib::PortPlan{0, 1, {}, {}, options.limits};
  setup.update_key_base64 = options.update_key_base64;
  setup.update_sleeper = options.update_sleeper;
  setup.memory_budget = options.memory_budget;
  setup.folder_claim = options.folder_claim;
  auto started = lib::prepare_startup(false, desktop_api::RunMode::kApp, app_, setup);
  // Without a started program there is nothing to test, and the destructor would dereference an
  // empty startup_, so the process stops here.
  if (!started) {
    ADD_FAILURE() << "start-up failed: " << platform::start_failure_text({}, started.error());
    std::abort();
  }
  startup_ = std::move(*started);
  if (options.configure) options.configure(*startup_.state);
  slots_ = std::make_shared<lib::RequestSlots>(options.limits);
  accept_ = std::thread(lib::accept_loop,
                        lib::AcceptLoopState{startup_.token, startup_.server, startup_.state, slots_, port()});
  (void)lib::open_main_window(*app_, port(), startup_.token);
}

Harness::~Harness() {
  // No thread of the program may still hold the state when the harness's
  // members (the fakes, the folders) go: the gate's and the requests'
  // threads are done once every slot is free, and the clean-up thread of
  // leftover part files once it says so.
  startup_.server->shutdown();
  accept_.join();
  slots_->wait_idle();
  files::wait_for_leftover_cleanup(startup_.state->api.part_files);
}

std::string Harness::session_cookie() const { return lib::session_cookie_name(port()) + "=" + token(); }

// The cookie is appended after the caller's headers, so a test's own Cookie header is sent
// alongside it rather than replacing it.
HttpResult Harness::request(HttpRequest request) {
  request.headers.push_back("Cookie: " + session_cookie());
  return http_request(port(), request);
}

HttpResult Harness::get(std::string target, std::vector<std::string> headers) {
  return request(HttpRequest{"GET", std::move(target), std::move(headers), std::nullopt});
}

}  // namespace velumora::test
