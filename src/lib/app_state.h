// The one shared state of the running program. Made and filled in, field by
// field, by the setup step (lib/setup.cpp) before any other thread can see
// it, then shared by counted reference among the window shell's handlers,
// the accept thread and every request thread until the process ends. Once
// the accept thread has started, no field is assigned again; each
// sub-record that changes guards itself with its own mutex or atomics.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/http_agent.h"
#include "desktop_api/api_state.h"
#include "memory/allocator.h"
#include "memory/budget.h"
#include "platform/clock.h"
#include "platform/random.h"
#include "platform/secret_store.h"
#include "proxy/cookie_jar.h"
#include "web/assets.h"

namespace velumora::lib {

// Embedded-asset getter: a decoded path without its leading "/" → the key
// of the file found and its bytes.
using AssetGetter = std::function<std::optional<web::FoundAsset>(std::string_view path)>;

struct AppState {
  AppState(const std::filesystem::path& data, const platform::Clock& clock, platform::RandomSource& random,
           std::shared_ptr<memory::MemoryBudget> memory, std::shared_ptr<DataFiles> data_files)
      : data_dir(data), api(data, clock, random, std::move(memory), std::move(data_files)) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  std::string api_base;    // origin of the remote web service, no trailing "/"
  std::string api_origin;  // Origin header sent upstream
  std::string client_tag;  // "desktop/{version}/macos"
  std::filesystem::path data_dir;
  agent::AgentSlot http_agent{agent::proxy_agent_timeouts};  // built by the first proxied call
  proxy::CookieJar cookie_jar;                               // loaded by the first proxied call
  bool dev = false;
  desktop_api::ApiState api;
  std::string start_location = "/album";  // target of the launch redirect
  AssetGetter assets;
  // Keeps the cookie jar; owned by the application, never null.
  platform::SecretStore* secret_store = nullptr;
  // Gives the allocator's free pages back after a burst of work.
  std::unique_ptr<memory::IdleTrim> idle_trim;
};

}  // namespace velumora::lib
