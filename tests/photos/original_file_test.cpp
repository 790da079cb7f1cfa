// The read-ahead route (photos/prefetch) and the original files (GET
// "/__desktop/photos/file") through the real server, with photos.json
// written before the program starts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "photo_fixture.h"
#include "photos/original_file.h"
#include "photos/prefetch.h"
#include "photos/volume.h"
#include "support/eventually.h"

namespace velumora::test {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kLimit = 268435456;  // the whole-read limit

// A file of `size` bytes that takes no room on disk (all zero).
void make_sparse(const std::filesystem::path& path, uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

std::string ids_body(const std::vector<std::string>& ids) {
  std::string body = R"({"ids":[)";
  for (size_t i = 0; i < ids.size(); ++i) body += (i ? ",\"" : "\"") + ids[i] + "\"";
  return body + "]}";
}

// One response read off a raw connection without keeping its body: the
// head, and how many body bytes arrived (all zero or not) before the
// declared length was reached, the peer closed or `timeout` passed quietly.
struct CountedResponse {
  std::string head;
  uint64_t length = 0;  // Content-Length
  uint64_t body = 0;
  bool all_zero = true;
  bool closed = false;  // the peer ended the connection (not a quiet time-out)
};

CountedResponse read_counted(RawConnection& raw, std::chrono::milliseconds timeout = 30s) {
  CountedResponse out;
  std::string buffer(1 << 20, '\0');
  bool in_body = false;
  for (;;) {
    if (in_body && out.body >= out.length) break;
    pollfd pfd{raw.fd(), POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) break;
    const ssize_t n = ::recv(raw.fd(), buffer.data(), buffer.size(), 0);
    if (n <= 0) {
      out.closed = true;
      break;
    }
    std::string_view got(buffer.data(), static_cast<size_t>(n));
    if (!in_body) {
      out.head.append(got);
      const size_t end = out.head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      got = std::string_view(out.head).substr(end + 4);
      const size_t at = out.head.find("Content-Length: ");
      if (at != std::string::npos) out.length = std::stoull(out.head.substr(at + 16));
      in_body = true;
      out.body += got.size();
      out.all_zero = std::all_of(got.begin(), got.end(), [](char c) { return c == 0; });
      out.head.resize(end + 4);
      continue;
    }
    out.body += got.size();
    if (out.all_zero) out.all_zero = std::all_of(got.begin(), got.end(), [](char c) { return c == 0; });
  }
  return out;
}

std::string file_request(Harness& h, const std::string& id) {
  return "GET /__desktop/photos/file?id=" + id + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.port()) +
         "\r\nCookie: " + h.session_cookie() + "\r\n\r\n";
}

class OriginalFileTest : public PhotoTest {
 protected:
  HttpResult get_file(const std::string& id) { return h->get("/__desktop/photos/file?id=" + id); }

  photos::PrefetchState& prefetch() { return *h->state().api.photos.prefetch.state(); }

  bool is_ready(const std::string& id) {
    std::lock_guard lock(prefetch().mutex);
    const auto found = prefetch().by_id.find(id);
    return found != prefetch().by_id.end() && prefetch().items[found->second].state == photos::ItemState::kReady;
  }
  uint64_t held() {
    std::lock_guard lock(prefetch().mutex);
    return prefetch().held;
  }
};

TEST_F(OriginalFileTest, PrefetchQueuesKnownIdsAndRefusesBadBodies) {
  const auto [id, record] = link_record("a.jpg", "jpeg bytes");
  start(photos::RecordMap{{id, record}});
  const auto workers = [&] {
    std::lock_guard lock(prefetch().mutex);
    return prefetch().workers;
  };
  EXPECT_TRUE(workers().empty());  // no worker until the first request
  const std::string unknown = "p_ffffffffffffffffffffffff";
  std::vector<std::string> most(photos::kMaxPrefetchIds, unknown);
  std::vector<std::string> too_many(photos::kMaxPrefetchIds + 1, unknown);
  std::vector<std::string> too_many_and_bad = too_many;
  too_many_and_bad.back() = "p_X";
  std::vector<std::string> most_and_bad = most;
  most_and_bad.back() = "p_X";
  // Counted while parsing: a list past the limit is refused at the element
  // that passes it, before what follows is even read as JSON.
  std::string too_many_then_junk = ids_body(too_many);
  too_many_then_junk.insert(too_many_then_junk.size() - 2, ",}{ not json");
  struct Case {
    std::string body;
    long status;
    std::string reply;
  };
  const Case cases[] = {
      {ids_body({id, id, unknown}), 200, R"({"ok":true,"queued":1})"},
      {ids_body({}), 200, R"({"ok":true,"queued":0})"},
      {ids_body(most), 200, R"({"ok":true,"queued":0})"},
      {ids_body(too_many), 413, R"({"error":"too_large"})"},
      {ids_body(too_many_and_bad), 413, R"({"error":"too_large"})"},
      {too_many_then_junk, 413, R"({"error":"too_large"})"},
      {ids_body(most_and_bad), 400, R"({"error":"bad_request"})"},
      {R"({"ids":")" + id + "\"}", 400, R"({"error":"bad_request"})"},
      {R"({"ids":[")" + id + "\",5]}", 400, R"({"error":"bad_request"})"},
      {"[]", 400, R"({"error":"bad_request"})"},
      {"{", 400, R"({"error":"bad_request"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    const HttpResult result = post("prefetch", c.body);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body, c.reply);
  }
  EXPECT_EQ(workers(), std::set<std::string>{photos::volume_key(record.path)});
  // The empty list left the queue empty.
  post("prefetch", ids_body({id}));
  post("prefetch", ids_body({}));
  std::lock_guard lock(prefetch().mutex);
  EXPECT_TRUE(prefetch().items.empty());
}

TEST_F(OriginalFileTest, ServesTheBytesWithTheContentTypeOfTheExtension) {
  struct Case {
    std::string name;
    std::string type;
  };
  const Case cases[] = {
      {"IMG_1.JPG", "image/jpeg"}, {"b.jpeg", "image/jpeg"},  {"a.Png", "image/png"},
      {"c.webp", "image/webp"},    {".jpg", "application/octet-stream"},
      {"x.heic", "application/octet-stream"}, {"noext", "application/octet-stream"},
      {"d.tar.JPEG", "image/jpeg"},
  };
  photos::RecordMap records;
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    auto [id, record] = link_record(c.name, "bytes of " + c.name + std::string("\0\xff", 2));
    records[id] = record;
    ids.push_back(id);
  }
  start(records);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const HttpResult result = get_file(ids[i]);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, "bytes of " + cases[i].name + std::string("\0\xff", 2));
    EXPECT_EQ(result.header("Content-Type"), cases[i].type);
    EXPECT_EQ(result.header("Cache-Control"), "no-store");
    const auto names = result.header_names();
    EXPECT_LT(std::find(names.begin(), names.end(), "Content-Type"),
              std::find(names.begin(), names.end(), "Cache-Control"));
  }
  // Every guard went with its reply, once that was sent.
  photos::ByteBudget& budget = *h->state().api.photos.volumes->budget;
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(budget.mutex);
    return budget.in_use == 0;
  }));
}

TEST_F(OriginalFileTest, EveryFailureIsBadRequestOrMissing) {
  const auto [id, record] = link_record("a.jpg", "a");
  const auto [gone_id, gone] = link_record("gone.jpg", "gone");
  std::filesystem::remove(gone.path);
  std::filesystem::create_directory(user / "folder.jpg");
  photos::RecordMap records{{id, record}, {gone_id, gone}};
  const std::string folder_id = "p_000000000000000000000001";
  const std::string big_gone_id = "p_000000000000000000000002";
  const std::string big_folder_id = "p_000000000000000000000003";
  records[folder_id] = photos::Record{(user / "folder.jpg").string(), false, "f", 4096, 0};
  records[big_gone_id] = photos::Record{(user / "big.jpg").string(), false, "b", kLimit + 1, 0};
  records[big_folder_id] = photos::Record{(user / "folder.jpg").string(), false, "f", kLimit + 1, 0};
  start(records);
  struct Case {
    std::string target;
    long status;
    std::string reply;
  };
  const std::string file = "/__desktop/photos/file";
  const Case cases[] = {
      {file, 400, R"({"error":"bad_request"})"},
      {file + "?id=", 400, R"({"error":"bad_request"})"},
      {file + "?id=" + id.substr(0, 25), 400, R"({"error":"bad_request"})"},
      {file + "?id=P" + id.substr(1), 400, R"({"error":"bad_request"})"},
      {file + "?other=" + id, 400, R"({"error":"bad_request"})"},
      {file + "?id=p_ffffffffffffffffffffffff", 404, R"({"error":"missing"})"},
      {file + "?id=" + gone_id, 404, R"({"error":"missing"})"},
      {file + "?id=" + folder_id, 404, R"({"error":"missing"})"},
      {file + "?id=" + big_gone_id, 404, R"({"error":"missing"})"},
      {file + "?id=" + big_folder_id, 404, R"({"error":"missing"})"},
      {file + "?x=1&id=" + id + "&id=p_ffffffffffffffffffffffff", 200, "a"},  // the first "id" wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpResult result = h->get(c.target);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body, c.reply);
  }
  // Other methods reach the dispatcher.
  EXPECT_EQ(h->request(HttpRequest{"POST", file + "?id=" + id, {}, ""}).status, 405);
  EXPECT_EQ(h->state().api.photos.volumes->budget->in_use, 0u);  // failed reads gave their reservation back
}

// The recorded size chooses: up to the limit the file is read whole, under
// its volume's lock; above it the open file is streamed, without the lock.
TEST_F(OriginalFileTest, RecordsUpToTheLimitAreReadWholeAndLargerOnesStreamed) {
  make_sparse(user / "limit.jpg", kLimit);
  make_sparse(user / "over.jpg", kLimit + 1);
  make_sparse(user / "grown.jpg", kLimit + 1);
  const std::string whole_id = "p_000000000000000000000001";
  const std::string streamed_id = "p_000000000000000000000002";
  const std::string grown_id = "p_000000000000000000000003";
  photos::RecordMap records;
  records[whole_id] = photos::Record{(user / "limit.jpg").string(), false, "l", kLimit, 0};
  records[streamed_id] = photos::Record{(user / "over.jpg").string(), false, "o", kLimit + 1, 0};
  records[grown_id] = photos::Record{(user / "grown.jpg").string(), false, "g", 100, 0};
  start(records);

  photos::VolumeContext& volumes = *h->state().api.photos.volumes;
  struct Case {
    std::string id;
    bool whole;
    uint64_t length;
  };
  const Case cases[] = {{streamed_id, false, kLimit + 1}, {whole_id, true, kLimit}, {grown_id, true, kLimit + 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    std::optional<photos::VolumeLock> lock = photos::lock_volume(volumes, user / "limit.jpg");
    RawConnection raw(h->port());
    raw.send(file_request(*h, c.id));
    // A whole read waits for the volume (nothing comes within a second); a
    // stream starts without it (its head comes, however long that takes).
    pollfd pfd{raw.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&pfd, 1, c.whole ? 1000 : 60000) == 1, !c.whole);
    lock.reset();
    const CountedResponse response = read_counted(raw);
    EXPECT_TRUE(response.head.starts_with("HTTP/1.1 200")) << response.head;
    EXPECT_EQ(response.length, c.length);
    EXPECT_EQ(response.body, c.length);
    EXPECT_TRUE(response.all_zero);
  }
}

TEST_F(OriginalFileTest, AStreamedFileThatShrinksClosesTheConnection) {
  const auto path = user / "over.jpg";
  make_sparse(path, kLimit + 1);
  const std::string id = "p_000000000000000000000002";
  start(photos::RecordMap{{id, photos::Record{path.string(), false, "o", kLimit + 1, 0}}});

  RawConnection raw(h->port());
  raw.send(file_request(*h, id));
  // Once the answer has begun, the server fills the socket's buffers and
  // waits; then the file shrinks.
  pollfd pfd{raw.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&pfd, 1, 60000), 1);
  ASSERT_EQ(::truncate(path.c_str(), 1048576), 0);
  const CountedResponse response = read_counted(raw);
  EXPECT_TRUE(response.closed);  // closed, not timed out
  EXPECT_TRUE(response.head.starts_with("HTTP/1.1 200")) << response.head;
  EXPECT_EQ(response.length, kLimit + 1);
  EXPECT_GE(response.body, 1048576u);
  EXPECT_LT(response.body, kLimit + 1);  // never padded to the promised length
  EXPECT_TRUE(raw.closed_by_peer());
}

TEST_F(OriginalFileTest, AReadAheadHitIsServedEvenAfterTheFileWasDeleted) {
  const auto [id, record] = link_record("a.webp", "webp bytes");
  start(photos::RecordMap{{id, record}});
  ASSERT_EQ(post("prefetch", ids_body({id})).body, R"({"ok":true,"queued":1})");
  ASSERT_TRUE(eventually([&] { return is_ready(id); }));
  std::filesystem::remove(record.path);

  const HttpResult hit = get_file(id);
  EXPECT_EQ(hit.status, 200);
  EXPECT_EQ(hit.body, "webp bytes");
  EXPECT_EQ(hit.header("Content-Type"), "image/webp");
  EXPECT_EQ(hit.header("Cache-Control"), "no-store");
  // The reservation went with the reply.
  EXPECT_TRUE(eventually([&] { return held() == 0; }));
  // Taken once: the next request reads the (deleted) file itself.
  const HttpResult again = get_file(id);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body, R"({"error":"missing"})");
}

// A stored copy is the program's own file: a link planted in its place is
// refused whichever way the file is read (whole, streamed, read ahead,
// decoded), while a link record goes on following its link. A pipe where
// a file should be is refused at once, never waited on.
TEST_F(OriginalFileTest, AStoredCopyIsNeverReadThroughALinkAndAPipeIsNeverWaitedOn) {
  namespace fs = std::filesystem;
  put_file(user / "other.jpg", "other bytes");
  fs::create_directories(user / "stored" / "00");
  fs::create_symlink(user / "other.jpg", user / "stored" / "00" / "planted.jpg");
  fs::create_symlink(user / "other.jpg", user / "link.jpg");
  put_file(user / "stored" / "00" / "own.jpg", "own bytes");
  ASSERT_EQ(::mkfifo((user / "pipe.jpg").c_str(), 0600), 0);
  const std::string planted = (user / "stored" / "00" / "planted.jpg").string();
  const std::string link = (user / "link.jpg").string();
  const std::string pipe = (user / "pipe.jpg").string();
  struct Case {
    std::string id;
    photos::Record record;
    long status;
    std::string body;
  };
  const std::string missing = R"({"error":"missing"})";
  const Case cases[] = {
      {"p_000000000000000000000001", {planted, true, "c", 11, 0}, 404, missing},
      {"p_000000000000000000000002", {planted, true, "c", kLimit + 1, 0}, 404, missing},
      {"p_000000000000000000000003", {link, false, "l", 11, 0}, 200, "other bytes"},
      {"p_000000000000000000000004", {link, false, "l", kLimit + 1, 0}, 200, "other bytes"},
      {"p_000000000000000000000005", {(user / "stored" / "00" / "own.jpg").string(), true, "c", 9, 0}, 200,
       "own bytes"},
      {"p_000000000000000000000006", {pipe, false, "p", 11, 0}, 404, missing},
      {"p_000000000000000000000007", {pipe, false, "p", kLimit + 1, 0}, 404, missing},
      {"p_000000000000000000000008", {pipe, true, "p", kLimit + 1, 0}, 404, missing},
  };
  photos::RecordMap records;
  for (const auto& c : cases) records[c.id] = c.record;
  start(records);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record.path + " " + std::to_string(c.record.size));
    const HttpResult result = get_file(c.id);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body, c.body);
  }
  // The preview route reads the same way: the planted link is missing, the
  // link record's bytes are read (and are no JPEG).
  EXPECT_EQ(h->get("/__desktop/photos/decoded?id=" + cases[0].id + "&w=4&h=4").body, missing);
  EXPECT_EQ(h->get("/__desktop/photos/decoded?id=" + cases[2].id + "&w=4&h=4").body, R"({"error":"unsupported"})");
  // So does the read-ahead: its read of the planted link fails, and the
  // request then reads for itself.
  ASSERT_EQ(post("prefetch", ids_body({cases[0].id, cases[2].id})).body, R"({"ok":true,"queued":2})");
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard lock(prefetch().mutex);
        const auto found = prefetch().by_id.find(cases[0].id);
        return found != prefetch().by_id.end() && prefetch().items[found->second].state == photos::ItemState::kDone;
      },
      30s));
  ASSERT_TRUE(eventually([&] { return is_ready(cases[2].id); }, 30s));
  EXPECT_EQ(get_file(cases[0].id).body, missing);
  EXPECT_EQ(get_file(cases[2].id).body, "other bytes");
}

// A stored copy is read from the library folder down as it was written:
// its own sub-folder replaced by a link to another folder holding a file of
// the same name is refused by every read of the record (bytes, status, info,
// open), where a link record reached through the same link is read.
TEST_F(OriginalFileTest, AStoredCopysFolderReplacedByALinkIsNeverReadThrough) {
  namespace fs = std::filesystem;
  fs::create_directories(user / "elsewhere");
  put_file(user / "elsewhere" / "p_0a0000000000000000000001.jpg", "elsewhere bytes");
  fs::create_directories(user / "library");
  fs::create_directory_symlink(user / "elsewhere", user / "library" / "0a");
  const std::string through_link = (user / "library" / "0a" / "p_0a0000000000000000000001.jpg").string();
  const std::string copy = "p_0a0000000000000000000001";
  const std::string streamed_copy = "p_0a0000000000000000000002";
  const std::string link = "p_0a0000000000000000000003";
  start(photos::RecordMap{{copy, {through_link, true, "c", 15, 0}},
                          {streamed_copy, {through_link, true, "c", kLimit + 1, 0}},
                          {link, {through_link, false, "l", 15, 0}}});
  const std::string missing = R"({"error":"missing"})";
  struct Case {
    std::string what;
    std::function<HttpResult()> call;
    std::string copy_reply;  // for the stored copy; the link record is read
  };
  const auto id_body = [](const std::string& id) { return R"({"id":")" + id + R"("})"; };
  const Case cases[] = {
      {"file", [&] { return get_file(copy); }, missing},
      {"file, streamed", [&] { return get_file(streamed_copy); }, missing},
      {"decoded", [&] { return h->get("/__desktop/photos/decoded?id=" + copy + "&w=4&h=4"); }, missing},
      {"status", [&] { return post("status", ids_body({copy})); },
       R"({"changed":[],"missing":[")" + copy + R"("],"ok":[],"unknown":[]})"},
      {"open", [&] { return post("open", id_body(copy)); }, missing},
      {"reveal", [&] { return post("reveal", id_body(copy)); }, missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call().body, c.copy_reply);
  }
  const auto info = parse_json(post("info", id_body(copy)).body);
  ASSERT_TRUE(info && info->is_object());
  EXPECT_EQ((*info)["exists"], false);
  EXPECT_TRUE(h->opener().opened().empty());

  EXPECT_EQ(get_file(link).body, "elsewhere bytes");
  EXPECT_EQ(post("status", ids_body({link})).body, R"({"changed":[],"missing":[],"ok":[")" + link + R"("],"unknown":[]})");
  EXPECT_EQ(post("open", id_body(link)).body, R"({"ok":true})");
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A file recorded small that has grown past what memory holds: the whole
// read fails like any read error instead of ending the program.
TEST_F(OriginalFileTest, AWholeReadThatCannotAllocateIsMissing) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator ends the program on a failed allocation by design";
  std::ifstream overcommit("/proc/sys/vm/overcommit_memory");
  int mode = 0;
  overcommit >> mode;
  if (mode == 1) GTEST_SKIP() << "memory is overcommitted without limit here: the allocation would not fail";
  const auto path = user / "huge.jpg";
  make_sparse(path, uint64_t{1} << 43);  // 8 TiB
  const std::string id = "p_000000000000000000000004";
  start(photos::RecordMap{{id, photos::Record{path.string(), false, "h", 10, 0}}});
  const HttpResult result = get_file(id);
  EXPECT_EQ(result.status, 404);
  EXPECT_EQ(result.body, R"({"error":"missing"})");
  EXPECT_EQ(h->state().api.photos.volumes->budget->in_use, 0u);
}

}  // namespace
}  // namespace velumora::test
