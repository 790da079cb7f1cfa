// The secret store on libsecret. Each call runs libsecret's asynchronous
// form in a main context of its own on the calling thread, with a timer in
// that context that cancels the call after kSecretStoreTimeout.
#include <libsecret/secret.h>

#include <atomic>

#include "base/text.h"
#include "platform/secret_store.h"

namespace velumora::platform {
namespace {

// The item's name is not matched: items are found by their two attributes.
const SecretSchema kSchema = {
    "com.velumora.desktop.Secret",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Shared by the caller and libsecret's callback: whichever lets go last
// frees it, so a call abandoned after its time-out leaves nothing dangling.
struct Pending {
  std::atomic<int> owners{2};
  std::atomic<bool> done{false};
  GAsyncResult* result = nullptr;

  void release() {
    if (owners.fetch_sub(1) == 1) {
      if (result) g_object_unref(result);
      delete this;
    }
  }
};

void on_ready(GObject*, GAsyncResult* result, gpointer user) {
  auto* pending = static_cast<Pending*>(user);
  pending->result = G_ASYNC_RESULT(g_object_ref(result));
  pending->done = true;
  pending->release();
}

gboolean cancel_call(gpointer cancellable) {
  g_cancellable_cancel(G_CANCELLABLE(cancellable));
  return G_SOURCE_REMOVE;
}

// Extra wait for libsecret to report a cancelled call before the caller
// stops waiting for it.
constexpr guint kCancelGraceMs = 2000;

struct Outcome {
  GAsyncResult* result = nullptr;  // owned by the caller; null when abandoned
  bool timed_out = false;
};

// Starts a call with `start(cancellable, callback, data)` and runs this
// thread's own main context until it has finished or was given up.
template <typename Start>
Outcome run_bounded(Start start) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  GSource* timer = g_timeout_source_new(static_cast<guint>(kSecretStoreTimeout.count() * 1000));
  g_source_set_callback(timer, cancel_call, cancellable, nullptr);
  g_source_attach(timer, context);

  auto* pending = new Pending();
  start(cancellable, on_ready, pending);
  gint64 give_up_at = 0;
  while (!pending->done) {
    if (g_cancellable_is_cancelled(cancellable)) {
      const gint64 now = g_get_monotonic_time();
      if (give_up_at == 0) give_up_at = now + kCancelGraceMs * 1000;
      if (now >= give_up_at) break;
      g_main_context_iteration(context, FALSE);
      g_usleep(10000);
      continue;
    }
    g_main_context_iteration(context, TRUE);
  }
  Outcome outcome;
  outcome.timed_out = g_cancellable_is_cancelled(cancellable);
  if (pending->done) {
    outcome.result = pending->result;
    pending->result = nullptr;
  }
  pending->release();
  g_source_destroy(timer);
  g_source_unref(timer);
  g_object_unref(cancellable);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return outcome;
}

std::string take_message(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

class SecretServiceStore final : public SecretStore {
 public:
  SecretLoad load(const SecretItem& item) override {
    const Outcome outcome = run_bounded([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
      secret_password_lookup(&kSchema, cancellable, done, data, "service", item.service.c_str(), "account",
                             item.account.c_str(), nullptr);
    });
    SecretLoad loaded;
    if (outcome.result == nullptr) {
      loaded.status = SecretLoad::Status::kTimedOut;
      loaded.message = "the secret store did not answer";
      return loaded;
    }
    GError* error = nullptr;
    gchar* text = secret_password_lookup_finish(outcome.result, &error);
    g_object_unref(outcome.result);
    if (text != nullptr) {
      loaded.status = SecretLoad::Status::kFound;
      loaded.data = text;
      secret_password_free(text);
    } else if (error == nullptr) {
      loaded.status = SecretLoad::Status::kMissing;
    } else {
      loaded.status = outcome.timed_out ? SecretLoad::Status::kTimedOut : SecretLoad::Status::kFailed;
      loaded.message = take_message(error);
    }
    return loaded;
  }

  Result<void> save(const SecretItem& item, std::string_view data) override {
    if (!is_valid_utf8(data) || data.find('\0') != std::string_view::npos) {
      return fail("bad_request", "a secret must be UTF-8 text");
    }
    const std::string text(data);
    const std::string label = item.service + " " + item.account;
    const Outcome outcome = run_bounded([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer user) {
      secret_password_store(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), cancellable, done, user,
                            "service", item.service.c_str(), "account", item.account.c_str(), nullptr);
    });
    if (outcome.result == nullptr) return fail("timeout", "the secret store did not answer");
    GError* error = nullptr;
    const gboolean stored = secret_password_store_finish(outcome.result, &error);
    g_object_unref(outcome.result);
    if (!stored) return fail(outcome.timed_out ? "timeout" : "io", take_message(error));
    return {};
  }
};

}  // namespace

SecretStore& system_secret_store() {
  static SecretServiceStore store;
  return store;
}

}  // namespace velumora::platform
