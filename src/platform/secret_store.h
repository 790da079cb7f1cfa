// The user's store of secrets (on Linux the Secret Service, over D-Bus):
// one item per (service, account) pair, holding one text.
//
// Every call returns within the store's time-out (about 10 s): a locked
// store can wait for ever for its user, and callers run on request
// threads. A time-out, a missing store and any other failure are reported,
// never thrown; callers keep what they hold in memory instead, and never
// fall back to a plain file. Safe on any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velumora::platform {

struct SecretItem {
  std::string service;
  std::string account;
};

struct SecretLoad {
  enum class Status {
    kFound,     // `data` holds the item's text
    kMissing,   // the store answered: no such item
    kFailed,    // no store, access refused, or any other error
    kTimedOut,  // no answer within the time-out
  };
  Status status = Status::kFailed;
  std::string data;
  std::string message;  // what failed, for logs
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual SecretLoad load(const SecretItem& item) = 0;
  // Creates the item, or replaces the text of the existing one. The text
  // must be UTF-8.
  virtual Result<void> save(const SecretItem& item, std::string_view data) = 0;
};

inline constexpr std::chrono::seconds kSecretStoreTimeout{10};

// The Secret Service of the user's session (libsecret), default collection.
SecretStore& system_secret_store();

}  // namespace velumora::platform
