/*
 * Drives check_for_update, start_update_check, update_timer_thread and start_update against a
 * local HTTPS manifest server, and reads results only through update_status_json. outcome_of
 * reduces that status to state, latest version and error. Each test makes a TestSigner and a
 * ManifestServer, gets a state aimed at that server from state_for, sets the server's answer with
 * serve or serve_with, then runs a check. The table test runs every manifest twice, on a fresh
 * state and after an accepted 1.4.0 entry, so that the fate of the held entry tells accepted,
 * rejected and failed fetches apart. PlainServer is a raw-socket listener used only to show that a
 * redirect never reaches plain HTTP.
 */
#include "update/checker.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <chrono>
#include <future>
#include <thread>

#include "update/manifest_server.h"
#include "update/timer.h"

namespace velumora::update {
namespace {

using namespace std::chrono_literals;
using test::ManifestServer;
using test::TestSigner;
using test::UpstreamExchange;

// The three status fields a test compares, each as a string.
struct Outcome {
  std::string state;
  std::string latest_version;  // empty: "latest" is null
  std::string error;           // empty: "error" is null
};

// Reads "latest" only for its version. A real empty string would look the same as null here.
Outcome outcome_of(UpdateState& state) {
  const Json status = update_status_json(state);
  Outcome outcome{status["state"].get<std::string>(), "", ""};
  if (!status["latest"].is_null()) outcome.latest_version = status["latest"]["version"].get<std::string>();
  if (!status["error"].is_null()) outcome.error = status["error"].get<std::string>();
  return outcome;
}

// Compares field by field, so a failure names the field that differs.
void expect_outcome(UpdateState& state, const Outcome& expected) {
  const Outcome got = outcome_of(state);
  EXPECT_EQ(got.state, expected.state);
  EXPECT_EQ(got.latest_version, expected.latest_version);
  EXPECT_EQ(got.error, expected.error);
}

// The whole status is compared as text, so key names, member order and the note arrays are all
// fixed here. Version 1.10.0 is taken over the current 1.3.0, so versions compare part by part as
// numbers: 10 > 3, although "1.10.0" sorts before "1.3.0" as text.
TEST(CheckForUpdate, AcceptedEntryIsShown) {
  TestSigner signer;
  ManifestServer server;
  server.serve(200, test::manifest_text(signer.sign(test::sample_entry("1.10.0"))));
  auto state = state_for(signer, server);

  check_for_update(*state);

  const Json status = update_status_json(*state);
  EXPECT_EQ(json_text(status),
            R"({"current":"1.3.0","error":null,"latest":{"notesEn":["Export fixes","Faster"],)"
            R"("notesVi":["Sửa lỗi xuất tệp","Nhanh hơn"],"size":123456789,"version":"1.10.0"},)"
            R"("manual":true,"progress":null,"state":"available"})");
  // One request per check, with no retry. The User-Agent carries the current version.
  const auto requests = server.upstream().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/ban-cai/velumora-latest.json");
  EXPECT_EQ(requests[0].header("User-Agent"), "Velumora-App/1.3.0");
}

// "mac" may be an array of the seven fields in this fixed order, with sig last.
TEST(CheckForUpdate, ArrayFormIsAccepted) {
  TestSigner signer;
  ManifestServer server;
  const Entry e = signer.sign(test::sample_entry("2.0.0"));
  server.serve(200, json_text(Json{{"mac", Json::array({e.version, e.url, e.size, e.sha256, e.notes_vi, e.notes_en,
                                                        e.sig})}}));
  auto state = state_for(signer, server);
  check_for_update(*state);
  expect_outcome(*state, {"available", "2.0.0", ""});
}

// Each manifest is checked twice: on a fresh state, and after an accepted
// 1.4.0 entry. A rejected manifest withdraws a held entry and clears the
// error; a failed fetch keeps it and says "offline".
TEST(CheckForUpdate, OutcomesWithAndWithoutAHeldEntry) {
  // A second key pair, whose signatures must be refused.
  TestSigner signer;
  TestSigner stranger;
  // The 1.4.0 manifest that puts a state into "available" before the case under test runs.
  const std::string good = test::manifest_text(signer.sign(test::sample_entry("1.4.0")));
  // Edits a 1.5.0 entry and then signs it, so the signature matches and only the edit itself can
  // cause a refusal.
  auto signed_manifest = [&](auto edit) {
    Entry entry = test::sample_entry("1.5.0");
    edit(entry);
    return test::manifest_text(signer.sign(entry));
  };
  // A note is added after signing, so the signed text no longer matches the signature.
  Entry forged = signer.sign(test::sample_entry("1.5.0"));
  forged.notes_en.push_back("and more");
  Entry trailing = test::sample_entry("1.5.0");
  // A valid signature, but over the signed text plus a line feed, which is a different message.
  trailing.sig = signer.sign_base64(signed_text(trailing) + "\n");
  // Added as a note, this pushes an otherwise valid signed manifest over kMaxManifestBytes.
  std::string long_note(300000, 'a');
  // A manifest that fills the cap exactly, and one that only runs over it
  // in white space: both read whole as far as the JSON goes.
  const std::string fresh = signed_manifest([](Entry&) {});
  // If fresh is N bytes, exact adds kMaxManifestBytes − N spaces after the closing brace. This
  // needs fresh to be no longer than the cap.
  const std::string exact = fresh + std::string(kMaxManifestBytes - fresh.size(), ' ');
  const std::string spilling = exact + "   ";
  // The cap falls between the two bytes of "é".
  const std::string split = std::string(kMaxManifestBytes - 1, ' ') + "é" + fresh;
  // Members added around the signed entry ({"mac":{...}}): repeats of what
  // is not read are ignored; a second "mac", or a field given twice, refuse.
  const std::string entry_members = fresh.substr(std::string_view(R"({"mac":{)").size(),
                                                 fresh.size() - std::string_view(R"({"mac":{}})").size());
  // entry_members is fresh with its {"mac":{ prefix and }} suffix cut off, leaving just the seven
  // members. Here "beta" and "win" repeat at the top level, where only "mac" is read.
  const std::string repeated_top = R"({"beta":1,"beta":{"x":2},"mac":{)" + entry_members + R"(},"win":[],"win":null})";
  // "channel" is unknown to the entry and appears twice around the known fields.
  const std::string repeated_unknown = R"({"mac":{"channel":"a",)" + entry_members + R"(,"channel":"b"}})";
  // "version" is given again with the same value, and it is still refused.
  const std::string field_twice = R"({"mac":{)" + entry_members + R"(,"version":"1.5.0"}})";
  // Drops fresh's final "}" and appends a second "mac" member.
  const std::string mac_twice = fresh.substr(0, fresh.size() - 1) + R"(,"mac":{)" + entry_members + "}}";

  // Accepted shows 1.5.0. Rejected leaves "idle" with no entry and no error. Failed sets "offline"
  // and keeps whatever entry was held.
  enum Kind { kAccepted, kRejected, kFailed };
  struct Case {
    std::string name;
    int status;
    std::string body;
    Kind kind;
  };
  // Running over the cap on a character boundary is a rejection. A cut inside a character, or
  // bytes that are not UTF-8, count as a failed fetch, as a bad status does.
  const Case cases[] = {
      {"newer", 200, fresh, kAccepted},
      {"a top-level member repeated", 200, repeated_top, kAccepted},
      {"an unknown entry member repeated", 200, repeated_unknown, kAccepted},
      {"an entry field twice", 200, field_twice, kRejected},
      {"mac twice", 200, mac_twice, kRejected},
      {"exactly the cap", 200, exact, kAccepted},
      {"over the cap in white space", 200, spilling, kAccepted},
      {"version 1.3.0", 200, signed_manifest([](Entry& e) { e.version = "1.3.0"; }), kRejected},
      {"version 1.2.0", 200, signed_manifest([](Entry& e) { e.version = "1.2.0"; }), kRejected},
      {"four-part version", 200, signed_manifest([](Entry& e) { e.version = "1.5.0.0"; }), kRejected},
      {"bad signature", 200, test::manifest_text(forged), kRejected},
      {"another key", 200, test::manifest_text(stranger.sign(test::sample_entry("1.5.0"))), kRejected},
      {"trailing line feed signed", 200, test::manifest_text(trailing), kRejected},
      {"http url", 200, signed_manifest([](Entry& e) { e.url = "http://site.invalid/x.exe"; }), kRejected},
      {"over the cap, cut on a character boundary", 200,
       signed_manifest([&](Entry& e) { e.notes_en.push_back(long_note); }), kRejected},
      {"not JSON", 200, "<html>", kRejected},
      {"no mac entry", 200, R"({"win":{}})", kRejected},
      {"empty body", 200, "", kRejected},
      {"status 404", 404, fresh, kFailed},
      {"status 500", 500, fresh, kFailed},
      {"status 400", 400, fresh, kFailed},
      {"cut inside a character", 200, split, kFailed},
      {"not UTF-8", 200, fresh.substr(0, fresh.size() - 2) + "\xff}}", kFailed},
  };
  for (const Case& c : cases) {
    // Each run gets a new server and state, so no earlier case leaks into it.
    for (const bool held : {false, true}) {
      SCOPED_TRACE(c.name + (held ? ", entry held" : ", fresh"));
      ManifestServer server;
      auto state = state_for(signer, server);
      // The held entry is checked first, so the later outcome can be put down to the case alone.
      if (held) {
        server.serve(200, good);
        check_for_update(*state);
        expect_outcome(*state, {"available", "1.4.0", ""});
      }
      server.serve(c.status, c.body);
      check_for_update(*state);
      switch (c.kind) {
        case kAccepted:
          expect_outcome(*state, {"available", "1.5.0", ""});
          break;
        case kRejected:
          expect_outcome(*state, {"idle", "", ""});
          break;
        case kFailed:
          // A failed fetch keeps the held 1.4.0 entry and only adds the "offline" error.
          expect_outcome(*state, held ? Outcome{"available", "1.4.0", "offline"} : Outcome{"idle", "", "offline"});
          break;
      }
      // No check outcome leaves download progress set.
      EXPECT_TRUE(update_status_json(*state)["progress"].is_null());
    }
  }
}

TEST(CheckForUpdate, ServerDownIsOffline) {
  TestSigner signer;
  ManifestServer server;
  auto state = state_for(signer, server);
  // With nothing answering on that port, the check ends idle and offline.
  state->manifest_url = "https://127.0.0.1:" + std::to_string(test::dead_port()) + std::string(kManifestPath);
  check_for_update(*state);
  expect_outcome(*state, {"idle", "", "offline"});
}

// A 503 sets "offline". The later 200 carries a null "mac", which is a rejection, yet reading it
// still clears the error.
TEST(CheckForUpdate, ReadingAManifestClearsOffline) {
  TestSigner signer;
  ManifestServer server;
  auto state = state_for(signer, server);
  server.serve(503, "");
  check_for_update(*state);
  expect_outcome(*state, {"idle", "", "offline"});
  server.serve(200, R"({"mac":null})");
  check_for_update(*state);
  expect_outcome(*state, {"idle", "", ""});
}

// A plain-HTTP listener on 127.0.0.1 that answers every connection with
// `answer` and counts them.
class PlainServer {
 public:
  // The address is zeroed, so the port is 0 and the kernel picks a free one, which getsockname
  // reads back. A failure only records a test failure and does not stop construction.
  explicit PlainServer(std::string answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no plain listener";
    }
    port_ = ntohs(address.sin_port);
    // poll waits at most 50 ms, so stop_ is seen soon after the destructor sets it and the join
    // returns.
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0) continue;
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) continue;
        ++connections_;
        // One read of up to 4096 bytes, never parsed, then the fixed answer. MSG_NOSIGNAL keeps a
        // client that hung up from raising SIGPIPE.
        char buffer[4096];
        (void)::read(client, buffer, sizeof buffer);
        (void)::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        ::close(client);
      }
    });
  }
  // Stop and join before closing the socket, so the thread never polls a closed descriptor.
  ~PlainServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  int connections() const { return connections_; }

 private:
  std::string answer_;
  int fd_ = -1;
  uint16_t port_ = 0;
  // Shared between the accept thread and the test, hence atomic.
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Redirects are followed (up to five) but only to https: a manifest on
// plain HTTP is never asked for.
TEST(CheckForUpdate, RedirectsStayOnHttps) {
  // The plain listener holds a complete, valid response, so a connection to it could have
  // succeeded. Only the connection count can show it was never used.
  TestSigner signer;
  const std::string good = test::manifest_text(signer.sign(test::sample_entry("1.4.0")));
  PlainServer plain("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(good.size()) +
                    "\r\nConnection: close\r\n\r\n" + good);
  ManifestServer server;
  std::string target;
  // target is captured by reference and set before each case. /moved.json gets the manifest, and
  // every other path gets a 302 to target.
  server.serve_with([&](UpstreamExchange& exchange) {
    if (exchange.request.target == "/moved.json") {
      exchange.reply(200, {}, good);
    } else {
      exchange.reply(302, {{"Location", target}});
    }
  });
  struct Case {
    std::string location;
    Outcome expected;
  };
  // An https redirect reaches the manifest. An http one ends the check as offline.
  const Case cases[] = {
      {server.upstream().origin() + "/moved.json", {"available", "1.4.0", ""}},
      {"http://127.0.0.1:" + std::to_string(plain.port()) + "/moved.json", {"idle", "", "offline"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    target = c.location;
    auto state = state_for(signer, server);
    check_for_update(*state);
    expect_outcome(*state, c.expected);
  }
  // Zero connections across both cases.
  EXPECT_EQ(plain.connections(), 0);
}

// A server that drips its body cannot hold a check past its deadline.
TEST(CheckForUpdate, DeadlineEndsADrippingServer) {
  // Promises 100000 bytes, then sends one space every 50 ms, up to 600 times (about 30 s), and
  // stops early once the connection is closing.
  TestSigner signer;
  ManifestServer server;
  server.serve_with([](UpstreamExchange& exchange) {
    if (!exchange.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
    for (int i = 0; i < 600 && !exchange.closing(); ++i) {
      if (!exchange.write(" ")) return;
      exchange.wait_for_stop(50ms);
    }
  });
  auto state = state_for(signer, server);
  // A 700 ms deadline against a body that would take about 30 s. The 10 s bound leaves room for
  // slow machines.
  state->check_deadline = 700ms;
  const auto started = std::chrono::steady_clock::now();
  check_for_update(*state);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  expect_outcome(*state, {"idle", "", "offline"});
}

// The handler blocks on released, so the first check stays in "checking" until the test lets it
// go.
TEST(CheckForUpdate, OnlyOneCheckFromIdleAtATime) {
  TestSigner signer;
  ManifestServer server;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const std::string good = test::manifest_text(signer.sign(test::sample_entry("1.4.0")));
  // released is copied into the handler, which waits on it independently of the promise.
  server.serve_with([&, released](UpstreamExchange& exchange) {
    released.wait();
    exchange.reply(200, {}, good);
  });
  auto state = state_for(signer, server);
  // The status is read only once the server has seen the request, so "checking" is certain by
  // then.
  std::thread first([&] { check_for_update(*state); });
  while (server.requests() == 0) std::this_thread::sleep_for(5ms);
  expect_outcome(*state, {"checking", "", ""});

  check_for_update(*state);  // returns at once: the phase is "checking"
  // The second call sent nothing.
  EXPECT_EQ(server.requests(), 1u);
  // Lets the first check receive its answer and finish.
  release.set_value();
  first.join();
  expect_outcome(*state, {"available", "1.4.0", ""});
}

// start_update_check takes the shared state and may return before the check ends, so the test
// polls every 10 ms for up to 20 s.
TEST(CheckForUpdate, StartUpdateCheckRunsInTheBackground) {
  TestSigner signer;
  ManifestServer server;
  server.serve(200, test::manifest_text(signer.sign(test::sample_entry("1.4.0"))));
  auto state = state_for(signer, server);
  start_update_check(state);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (outcome_of(*state).state != "available" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  expect_outcome(*state, {"available", "1.4.0", ""});
}

TEST(CheckForUpdate, WithoutAValidKeyNothingIsFetched) {
  TestSigner signer;
  ManifestServer server;
  server.serve(200, test::manifest_text(signer.sign(test::sample_entry("1.4.0"))));
  const std::string keys[] = {"", "not base64", std::string(42, 'A'),  // 31 bytes
                              "AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="};  // y = 2: not a point
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    auto state = make_update_state(key, test::kTestSite);
    // No key is made from any of these strings.
    EXPECT_FALSE(state->key);
    // The state still points at the server, so any fetch would be counted there.
    test::fetch_from(*state, server);
    check_for_update(*state);
    start_update_check(state);
    expect_outcome(*state, {"idle", "", ""});
  }
  // Gives a background check started by start_update_check time to reach the server if it were
  // going to.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.requests(), 0u);
  // The signer's own key does parse, so the refusals above come from the key strings.
  EXPECT_TRUE(make_update_state(signer.key_base64(), test::kTestSite)->key);
}

// The callback stands in for sleeping. It records each duration with the request count so far and
// returns false on its third call to end the thread. Traced: 8 s with 0 requests; true, so a check
// runs; 21600 s with 1; another check; 21600 s with 2, where size 3 is not < 3, so the thread
// stops with no third check.
TEST(UpdateTimer, ChecksAfterEightSecondsThenEverySixHours) {
  TestSigner signer;
  ManifestServer server;
  server.serve(200, test::manifest_text(signer.sign(test::sample_entry("1.4.0"))));
  auto state = state_for(signer, server);
  std::vector<std::pair<std::chrono::seconds, size_t>> sleeps;  // duration, checks made before it
  update_timer_thread(state, [&](std::chrono::seconds duration) {
    sleeps.emplace_back(duration, server.requests());
    return sleeps.size() < 3;
  });
  const std::vector<std::pair<std::chrono::seconds, size_t>> expected = {{8s, 0}, {21600s, 1}, {21600s, 2}};
  EXPECT_EQ(sleeps, expected);
  expect_outcome(*state, {"available", "1.4.0", ""});
}

TEST(StartUpdate, OpensTheDownloadPageOnlyWithAnEntry) {
  TestSigner signer;
  ManifestServer server;
  auto state = state_for(signer, server);
  std::vector<std::string> opened;
  bool opens = true;
  // Records every URL it is asked to open and reports whether opening worked, as set by opens.
  const OpenLink open = [&](std::string_view url) {
    opened.emplace_back(url);
    return opens;
  };

  // Without an accepted entry there is nothing to start, and nothing is opened.
  auto started = start_update(*state, open);
  ASSERT_FALSE(started);
  EXPECT_EQ(start_update_error_text(started.error()), "no_update");
  EXPECT_TRUE(opened.empty());

  server.serve(200, test::manifest_text(signer.sign(test::sample_entry("1.4.0"))));
  check_for_update(*state);
  EXPECT_TRUE(start_update(*state, open));
  // The download page on the site is opened, not the entry's installer url.
  EXPECT_EQ(opened, std::vector<std::string>{"https://site.invalid/tai-xuong/#mac"});

  opens = false;
  started = start_update(*state, open);
  ASSERT_FALSE(started);
  // A failed open is reported as "open".
  EXPECT_EQ(start_update_error_text(started.error()), "open");
}

}  // namespace
}  // namespace velumora::update
