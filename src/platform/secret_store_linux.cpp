// The secret store on libsecret.
//
// libsecret's calls cannot all be interrupted: before its first D-Bus
// call it may connect to the session bus synchronously, without a
// cancellable, and a bus that accepts the connection but never answers
// holds that thread for ever. So every call runs on one worker thread of
// the store's own, and the caller waits for it at most kSecretStoreTimeout;
// a call that ran out of time is cancelled (where libsecret listens) and
// left to the worker. Later calls queue behind it and, while the worker is
// stuck, time out as well: one thread is ever held, never one per call.
// The worker is detached, so a stuck one never holds up the exit.
//
// A call cancelled while it was connecting to the session bus leaves GLib's
// shared connection failed as "cancelled" until GLib lets go of it, a
// moment after that call ended. A call made in that moment would fail at
// once with an error that is not its own; it tries again instead (with a
// fresh connection by then) until it is answered, fails for a reason of its
// own, or runs out of its own time.
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "base/thread_name.h"
#include "platform/secret_store.h"

namespace velumora::platform {
namespace {

// Items are found by their two attributes; the schema's name is not matched.
const SecretSchema kSchema = {
    "com.velumora.desktop.Secret",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// One call: run by the worker, awaited by the caller.
struct Job {
  std::function<void(Job&)> run;
  GCancellable* cancellable = g_cancellable_new();
  SecretLoad loaded;  // lookups
  Result<void> saved;  // stores
  bool done = false;   // guarded by the worker's mutex

  ~Job() { g_object_unref(cancellable); }
};

struct Worker {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Job>> queue;
  bool started = false;
};

void work(std::shared_ptr<Worker> worker) {
  set_current_thread_name("velumora-secret");
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(worker->mutex);
      worker->changed.wait(lock, [&] { return !worker->queue.empty(); });
      job = std::move(worker->queue.front());
      worker->queue.pop_front();
    }
    if (!g_cancellable_is_cancelled(job->cancellable)) job->run(*job);
    {
      std::lock_guard lock(worker->mutex);
      job->done = true;
    }
    worker->changed.notify_all();
  }
}

// Runs the job on the worker; true when it finished within the time-out.
bool run_bounded(Worker& worker, const std::shared_ptr<Worker>& owner, const std::shared_ptr<Job>& job) {
  std::unique_lock lock(worker.mutex);
  if (!worker.started) {
    std::thread(work, owner).detach();
    worker.started = true;
  }
  worker.queue.push_back(job);
  worker.changed.notify_all();
  if (worker.changed.wait_for(lock, kSecretStoreTimeout, [&] { return job->done; })) return true;
  g_cancellable_cancel(job->cancellable);
  return false;
}

// The pause between tries while an earlier call's cancelled connection is
// still about.
constexpr std::chrono::milliseconds kStaleRetryPause{10};

// True when `error` is a cancellation that `own` did not ask for: left by
// an earlier call. Frees it then.
bool drop_stale_cancellation(GError*& error, GCancellable* own) {
  if (error == nullptr || !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
      g_cancellable_is_cancelled(own)) {
    return false;
  }
  g_clear_error(&error);
  std::this_thread::sleep_for(kStaleRetryPause);
  return true;
}

std::string take_message(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

class SecretServiceStore final : public SecretStore {
 public:
  SecretLoad load(const SecretItem& item) override {
    auto job = std::make_shared<Job>();
    job->run = [item](Job& self) {
      GError* error = nullptr;
      gchar* text = nullptr;
      do {
        text = secret_password_lookup_sync(&kSchema, self.cancellable, &error, "service", item.service.c_str(),
                                           "account", item.account.c_str(), nullptr);
      } while (drop_stale_cancellation(error, self.cancellable));
      if (text != nullptr) {
        self.loaded.status = SecretLoad::Status::kFound;
        self.loaded.data = text;
        secret_password_free(text);
      } else if (error == nullptr) {
        self.loaded.status = SecretLoad::Status::kMissing;
      } else {
        self.loaded.status = SecretLoad::Status::kFailed;
        self.loaded.message = take_message(error);
      }
    };
    if (!run_bounded(*worker_, worker_, job)) {
      return SecretLoad{SecretLoad::Status::kTimedOut, {}, "the secret store did not answer in time"};
    }
    return job->loaded;
  }

  Result<void> save(const SecretItem& item, std::string_view data) override {
    if (!is_valid_utf8(data) || data.find('\0') != std::string_view::npos) {
      return fail("bad_request", "a secret must be UTF-8 text");
    }
    auto job = std::make_shared<Job>();
    job->run = [item, text = std::string(data)](Job& self) {
      const std::string label = item.service + " " + item.account;
      GError* error = nullptr;
      bool stored = false;
      do {
        stored = secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                                            self.cancellable, &error, "service", item.service.c_str(), "account",
                                            item.account.c_str(), nullptr);
      } while (!stored && drop_stale_cancellation(error, self.cancellable));
      if (!stored) self.saved = fail("io", take_message(error));
    };
    if (!run_bounded(*worker_, worker_, job)) return fail("timeout", "the secret store did not answer in time");
    return job->saved;
  }

 private:
  // Shared with the detached worker thread, which may outlive the store.
  std::shared_ptr<Worker> worker_ = std::make_shared<Worker>();
};

}  // namespace

SecretStore& system_secret_store() {
  static SecretServiceStore store;
  return store;
}

}  // namespace velumora::platform
