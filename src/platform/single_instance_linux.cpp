#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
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

// The lock file, opened to be locked: read and write, made when missing.
// One this user may only read is opened for reading, as flock needs no
// write access. The descriptor, or -1 with errno set to the first open's
// failure.
int open_lock_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) return fd;
  const int error = errno;
  if (error == EACCES || error == EPERM) {
    const int read_only = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (read_only >= 0) return read_only;
  }
  errno = error;
  return -1;
}

// The folder cannot be `what` ("created", "written"): the rule cannot be
// checked, and start-up goes on without it.
SingleInstance::Outcome unchecked(std::string_view what, const std::string& error) {
  return SingleInstance::Outcome{
      SingleInstance::Role::kUnchecked, nullptr, Windowing::kWindowed,
      "the data folder cannot be " + std::string(what) +
          ", so other launches are not looked for and this run saves nothing in it: " + error};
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

// Tells the first instance of this launch; answers whether it has a
// window, from its confirmation.
Result<Windowing, StartFailure> notify_first(const SocketPlace& place, const std::vector<std::string>& args,
                                             const std::string& working_dir) {
  const auto no_answer = [&place](std::string detail) {
    return StartFailure{StartFailure::Step::kNoAnswer, place.name, std::move(detail)};
  };
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return no_answer(std::strerror(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&place.address), place.length) != 0) {
    return no_answer(std::strerror(errno));
  }
  // An abstract name has no file permissions: any local user could have
  // taken it first. Only a listener of our own user gets our launch.
  if (!owned_by_this_user(fd.get())) return StartFailure{StartFailure::Step::kForeignListener, place.name, ""};
  Json notice = {{"args", Json::array()}, {"cwd", utf8_lossy(working_dir)}};
  for (const auto& a : args) notice["args"].push_back(utf8_lossy(a));
  if (const int error = send_all(fd.get(), json_text(notice)); error != 0) return no_answer(std::strerror(error));
  ::shutdown(fd.get(), SHUT_WR);
  const std::string answer = read_until_end(fd.get());
  if (answer == kWindowedAnswer) return Windowing::kWindowed;
  if (answer == kHeadlessAnswer) return Windowing::kHeadless;
  return no_answer("");
}

}  // namespace

Result<SingleInstance::Outcome, StartFailure> SingleInstance::claim(
    const std::filesystem::path& folder, const std::optional<std::filesystem::path>& runtime_dir, Windowing windowing,
    const std::vector<std::string>& args, const std::string& working_dir, NoticeHandler on_notice) {
  if (auto created = create_folders(folder); !created) return unchecked("created", created.error().message);
  const std::filesystem::path lock_file = folder / "instance.lock";
  const int lock_fd = open_lock_file(lock_file);
  if (lock_fd < 0) {
    const int error = errno;
    // Only a read-only file system lets the start go on: any other failure
    // (no permission to read it either, no inode to make it) ends it, since
    // a run going on without the lock could write over the data of one
    // that holds it.
    if (error == EROFS) return unchecked("written", file_error("open", lock_file, error).message);
    return StartFailure{StartFailure::Step::kLockOpen, lock_file.string(), std::strerror(error)};
  }
  SocketPlace place = socket_place(folder, runtime_dir);
  const std::filesystem::path& socket_file = place.file;
  const sockaddr_un& address = place.address;
  const socklen_t length = place.length;

  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(lock_fd);
    if (error != EWOULDBLOCK) return StartFailure{StartFailure::Step::kLock, lock_file.string(), std::strerror(error)};
    // The first instance may still be setting up its socket: try a few
    // times. A listener of another user holds the name: asking again will
    // not help.
    Result<Windowing, StartFailure> told = StartFailure{StartFailure::Step::kNoAnswer, place.name, ""};
    for (int attempt = 0; attempt < 20 && !told && told.error().step != StartFailure::Step::kForeignListener;
         ++attempt) {
      if (attempt > 0) ::poll(nullptr, 0, 100);
      told = notify_first(place, args, working_dir);
    }
    if (!told) return told.error();
    return Outcome{Role::kNotified, nullptr, *told, ""};
  }

  // A socket file left by a killed instance is ours to replace.
  if (!socket_file.empty()) ::unlink(socket_file.c_str());
  const int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0) {
    const int error = errno;
    ::close(lock_fd);
    return StartFailure{StartFailure::Step::kListen, place.name, std::strerror(error)};
  }
  // Only this user may connect: the socket file loses group and other
  // permissions (the umask is process-wide, so it is not touched), and
  // every peer's uid is checked as well.
  const bool bound = ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                     (socket_file.empty() || ::chmod(socket_file.c_str(), 0700) == 0);
  if (!bound || ::listen(listen_fd, 8) != 0) {
    const int error = errno;
    ::close(listen_fd);
    ::close(lock_fd);
    return StartFailure{StartFailure::Step::kListen, place.name, std::strerror(error)};
  }
  return Outcome{Role::kFirst,
                 std::unique_ptr<SingleInstance>(
                     new SingleInstance(lock_fd, listen_fd, socket_file, windowing, std::move(on_notice))),
                 windowing, ""};
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path, Windowing windowing,
                               NoticeHandler on_notice)
    : lock_fd_(lock_fd),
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
  if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  ::close(wake_fd_);
  ::close(lock_fd_);  // releases the lock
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
