#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/digest.h"
#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "platform/single_instance.h"

namespace velumora::platform {
namespace {

constexpr size_t kMaxNotice = 65536;
constexpr int kNoticeTimeoutMs = 2000;

// The first's confirmation of a notice. Every build has answered "ok", so
// a windowed instance keeps it: a later launch of an older build then
// still understands it.
constexpr std::string_view kWindowedAnswer = "ok";
constexpr std::string_view kHeadlessAnswer = "ok headless";

// Where the socket of one data folder is, and the address that names it.
struct SocketPlace {
  sockaddr_un address{};
  socklen_t length = 0;
  std::filesystem::path file;  // the socket file; empty for an abstract name
  // What a failure calls the socket: its file's path, or "@" and the
  // abstract name.
  std::string name;
  // While the address names the file through /proc, the folder it goes
  // through; the address is good only as long as this stays open.
  UniqueFd folder_fd;
};

SingleInstance::Outcome unchecked(UncheckedStart::Cause cause, const std::filesystem::path& subject, int error) {
  SingleInstance::Outcome outcome;
  outcome.role = SingleInstance::Role::kUnchecked;
  outcome.unchecked = UncheckedStart{cause, subject.string(), std::strerror(error)};
  return outcome;
}

bool fits(std::string_view path) { return path.size() < sizeof(sockaddr_un::sun_path); }

void name_path(SocketPlace& place, const std::string& path) {
  place.name = path;
  place.address.sun_family = AF_UNIX;
  std::memcpy(place.address.sun_path, path.c_str(), path.size() + 1);
  place.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

// A name that stands for the data folder where its own path cannot.
std::string folder_key(const std::filesystem::path& folder) {
  return "velumora-" + hex_lower(std::string_view(reinterpret_cast<const char*>(sha256(folder.string()).data()), 16));
}

// The user's runtime folder is used only when it is what it should be: an
// absolute path to a folder of this user that no one else may enter, so no
// other user can take the name first.
bool is_private_folder(const std::filesystem::path& folder) {
  struct stat st {};
  return folder.is_absolute() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

// "/proc/self/fd/N/instance.sock" names the file in the folder held open as
// N, whatever the folder's own path's length; only when /proc shows that
// very folder there.
bool name_through_folder_fd(SocketPlace& place, const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return false;
  const std::string link = "/proc/self/fd/" + std::to_string(fd.get());
  struct stat through {};
  struct stat held {};
  if (::stat(link.c_str(), &through) != 0 || ::fstat(fd.get(), &held) != 0 || through.st_dev != held.st_dev ||
      through.st_ino != held.st_ino) {
    return false;
  }
  name_path(place, link + "/instance.sock");
  place.file = folder / "instance.sock";
  place.name = place.file.string();
  place.folder_fd = std::move(fd);
  return true;
}

// The socket of `folder`: "instance.sock" in it when that path fits in a
// socket address. Otherwise "velumora-{key}.sock" in the user's runtime
// folder when there is a private one; else instance.sock in the folder all
// the same, reached through /proc. Only without /proc does an abstract name
// remain, which any local user could take first: peers are checked by uid.
SocketPlace socket_place(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& runtime_dir) {
  SocketPlace place;
  const std::string path = (folder / "instance.sock").string();
  if (fits(path)) {
    name_path(place, path);
    place.file = path;
    return place;
  }
  if (runtime_dir && is_private_folder(*runtime_dir)) {
    const std::string in_runtime = (*runtime_dir / (folder_key(folder) + ".sock")).string();
    if (fits(in_runtime)) {
      name_path(place, in_runtime);
      place.file = in_runtime;
      return place;
    }
  }
  if (name_through_folder_fd(place, folder)) return place;
  const std::string name = folder_key(folder);
  place.address.sun_family = AF_UNIX;
  place.address.sun_path[0] = '\0';
  std::memcpy(place.address.sun_path + 1, name.data(), name.size());
  place.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  place.name = "@" + name;
  return place;
}

bool wait_for(int fd, short events) {
  pollfd pfd{fd, events, 0};
  return ::poll(&pfd, 1, kNoticeTimeoutMs) > 0;
}

// 0 once all of `data` is sent; else the errno value of the failure,
// ETIMEDOUT when the peer took nothing for kNoticeTimeoutMs.
int send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    if (!wait_for(fd, POLLOUT)) return ETIMEDOUT;
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) return errno;
    if (n == 0) return EPIPE;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Reads until the peer shuts its side, at most kMaxNotice bytes.
std::string read_until_end(int fd) {
  std::string data;
  char buffer[4096];
  while (data.size() <= kMaxNotice && wait_for(fd, POLLIN)) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

// SO_PEERCRED of a connected socket: the credentials the peer had when it
// listened.
bool owned_by_this_user(int fd) {
  ucred peer{};
  socklen_t peer_length = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_length) == 0 && peer.uid == ::getuid();
}

// A notice that found no running program to confirm it.
struct Unanswered {
  StartFailure failure;  // kNoAnswer or kForeignListener, on the socket
  // No one listens there (the connection is refused, or there is no
  // socket file): what stands at the name is a leftover, if anything.
  bool nobody_listens = false;
};

// Tells the program listening at `place` of this launch; answers whether
// it has a window, from its confirmation.
Result<Windowing, Unanswered> notify_first(const SocketPlace& place, const std::vector<std::string>& args,
                                           const std::string& working_dir) {
  const auto no_answer = [&place](int error) {
    return Unanswered{StartFailure{StartFailure::Step::kNoAnswer, place.name, error != 0 ? std::strerror(error) : ""},
                      error == ECONNREFUSED || error == ENOENT};
  };
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return no_answer(errno);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&place.address), place.length) != 0) {
    return no_answer(errno);
  }
  // An abstract name has no file permissions: any local user could have
  // taken it first. Only a listener of our own user gets our launch.
  if (!owned_by_this_user(fd.get())) {
    return Unanswered{StartFailure{StartFailure::Step::kForeignListener, place.name, ""}};
  }
  Json notice = {{"args", Json::array()}, {"cwd", utf8_lossy(working_dir)}};
  for (const auto& a : args) notice["args"].push_back(utf8_lossy(a));
  if (const int error = send_all(fd.get(), json_text(notice)); error != 0) return no_answer(error);
  ::shutdown(fd.get(), SHUT_WR);
  const std::string answer = read_until_end(fd.get());
  if (answer == kWindowedAnswer) return Windowing::kWindowed;
  if (answer == kHeadlessAnswer) return Windowing::kHeadless;
  return no_answer(0);
}

// Another process holds the lock: the first may still be setting up its
// socket, so ask a few times. A listener of another user holds the name:
// asking again will not help.
Result<SingleInstance::Outcome, StartFailure> notify_holder(const SocketPlace& place,
                                                            const std::vector<std::string>& args,
                                                            const std::string& working_dir) {
  Result<Windowing, Unanswered> told = Unanswered{StartFailure{StartFailure::Step::kNoAnswer, place.name, ""}};
  for (int attempt = 0; attempt < 20 && !told && told.error().failure.step != StartFailure::Step::kForeignListener;
       ++attempt) {
    if (attempt > 0) ::poll(nullptr, 0, 100);
    told = notify_first(place, args, working_dir);
  }
  if (!told) return told.error().failure;
  return SingleInstance::Outcome{SingleInstance::Role::kNotified, nullptr, nullptr, *told, std::nullopt};
}

}  // namespace

Result<SingleInstance::Outcome, StartFailure> SingleInstance::claim(
    const std::filesystem::path& folder, const std::optional<std::filesystem::path>& runtime_dir, Windowing windowing,
    const std::vector<std::string>& args, const std::string& working_dir, NoticeHandler on_notice) {
  if (auto created = create_folders(folder); !created) {
    return unchecked(UncheckedStart::Cause::kFolderNotCreated, folder, created.error().os_error);
  }
  const std::filesystem::path lock_file = folder / kLockFileName;
  SocketPlace place = socket_place(folder, runtime_dir);
  const auto notified = [](Windowing running) {
    return Outcome{Role::kNotified, nullptr, nullptr, running, std::nullopt};
  };
  // Whoever answers on the socket is the running program, whatever became
  // of its lock file: hand over without touching the lock.
  if (auto told = notify_first(place, args, working_dir)) return notified(*told);

  auto held = HeldFolder::take(folder);
  if (!held) {
    const LockFailure failure = held.error();
    // Only a read-only file system lets the start go on: any other failure
    // (no permission to read it either, no inode to make it) ends it, since
    // a run going on without the lock could write over the data of one
    // that holds it.
    if (failure.step == StartFailure::Step::kLockOpen && failure.error == EROFS) {
      return unchecked(UncheckedStart::Cause::kReadOnly, lock_file, failure.error);
    }
    if (failure.step == StartFailure::Step::kLock && failure.error == EWOULDBLOCK) {
      return notify_holder(place, args, working_dir);
    }
    return StartFailure{failure.step, lock_file.string(), failure.error != 0 ? std::strerror(failure.error) : ""};
  }
  // The lock is ours, yet a program may have started on the socket since
  // the first look: one whose lock file was deleted while it ran.
  auto told = notify_first(place, args, working_dir);
  if (told) return notified(*told);
  if (!told.error().nobody_listens) return told.error().failure;

  // No one listens: a socket file left by a killed instance is ours to
  // replace.
  const std::filesystem::path& socket_file = place.file;
  if (!socket_file.empty()) ::unlink(socket_file.c_str());
  const int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0) return StartFailure{StartFailure::Step::kListen, place.name, std::strerror(errno)};
  // Only this user may connect: the socket file loses group and other
  // permissions (the umask is process-wide, so it is not touched), and
  // every peer's uid is checked as well.
  const bool bound = ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&place.address), place.length) == 0 &&
                     (socket_file.empty() || ::chmod(socket_file.c_str(), 0700) == 0);
  if (!bound || ::listen(listen_fd, 8) != 0) {
    const int error = errno;
    ::close(listen_fd);
    return StartFailure{StartFailure::Step::kListen, place.name, std::strerror(error)};
  }
  (*held)->record_socket(socket_file);
  auto instance = std::unique_ptr<SingleInstance>(
      new SingleInstance(*held, listen_fd, socket_file, windowing, std::move(on_notice)));
  return Outcome{Role::kFirst, std::move(instance), std::move(*held), windowing, std::nullopt};
}

SingleInstance::SingleInstance(std::shared_ptr<HeldFolder> folder, int listen_fd, std::filesystem::path socket_path,
                               Windowing windowing, NoticeHandler on_notice)
    : folder_(std::move(folder)),
      listen_fd_(listen_fd),
      wake_fd_(::eventfd(0, EFD_CLOEXEC)),
      socket_path_(std::move(socket_path)),
      windowing_(windowing),
      on_notice_(std::move(on_notice)) {
  listener_ = std::thread([this] { listen_loop(); });
}

SingleInstance::~SingleInstance() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
  if (listener_.joinable()) listener_.join();
  // A socket file of another program now at the name (one that serves the
  // folder since this one lost it) stays.
  if (!socket_path_.empty() && folder_->socket_is_ours()) ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  ::close(wake_fd_);
}

void SingleInstance::listen_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const bool same_user = owned_by_this_user(fd);
    if (same_user) {
      const auto notice = parse_json(read_until_end(fd));
      if (notice && notice->is_object()) {
        (void)send_all(fd, windowing_ == Windowing::kWindowed ? kWindowedAnswer : kHeadlessAnswer);
        std::vector<std::string> args;
        if (const auto it = notice->find("args"); it != notice->end() && it->is_array()) {
          for (const auto& a : *it) {
            if (a.is_string()) args.push_back(a.get<std::string>());
          }
        }
        const auto cwd = notice->find("cwd");
        on_notice_(args, cwd != notice->end() && cwd->is_string() ? cwd->get<std::string>() : std::string());
      }
    }
    ::close(fd);
  }
}

}  // namespace velumora::platform
