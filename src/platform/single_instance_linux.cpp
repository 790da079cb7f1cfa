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

// A listener of another user holds the name: asking again will not help.
constexpr std::string_view kForeignListener = "foreign_listener";

constexpr size_t kMaxNotice = 65536;
constexpr int kNoticeTimeoutMs = 2000;

// Where the socket of one data folder is, and the address that names it.
struct SocketPlace {
  sockaddr_un address{};
  socklen_t length = 0;
  std::filesystem::path file;  // the socket file; empty for an abstract name
  // While the address names the file through /proc, the folder it goes
  // through; the address is good only as long as this stays open.
  UniqueFd folder_fd;
};

// The lock file, opened to be locked: read and write, made when missing.
// One this user may only read is opened for reading, as flock needs no
// write access. Only a read-only file system answers kNoDataFolder: any
// other failure (no permission to read it either, no inode to make it) is
// a failure to take the lock, and ends the start, since a run going on
// without the lock could write over the data of one that holds it.
Result<int> open_lock_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) return fd;
  const int error = errno;
  if (error == EROFS) {
    return fail(std::string(kNoDataFolder), "the data folder cannot be written, so other launches are not looked "
                                            "for and this run saves nothing in it: " +
                                                file_error("open", path, error).message);
  }
  if (error == EACCES || error == EPERM) {
    const int read_only = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (read_only >= 0) return read_only;
  }
  return file_error("open", path, error);
}

bool fits(std::string_view path) { return path.size() < sizeof(sockaddr_un::sun_path); }

void name_path(SocketPlace& place, const std::string& path) {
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
  return place;
}

bool wait_for(int fd, short events) {
  pollfd pfd{fd, events, 0};
  return ::poll(&pfd, 1, kNoticeTimeoutMs) > 0;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    if (!wait_for(fd, POLLOUT)) return false;
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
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

Result<void> notify_first(const sockaddr_un& address, socklen_t length, const std::vector<std::string>& args,
                          const std::string& working_dir) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("single_instance", std::strerror(errno));
  Result<void> result;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    result = fail("single_instance", std::string("the running instance does not answer: ") + std::strerror(errno));
  } else if (!owned_by_this_user(fd)) {
    // An abstract name has no file permissions: any local user could have
    // taken it first. Only a listener of our own user gets our launch.
    result = fail(std::string(kForeignListener), "the listener of the running instance belongs to another user");
  } else {
    Json notice = {{"args", Json::array()}, {"cwd", utf8_lossy(working_dir)}};
    for (const auto& a : args) notice["args"].push_back(utf8_lossy(a));
    if (!send_all(fd, json_text(notice))) result = fail("single_instance", "the notice could not be sent");
    ::shutdown(fd, SHUT_WR);
    if (result && read_until_end(fd) != "ok") result = fail("single_instance", "the running instance did not confirm");
  }
  ::close(fd);
  return result;
}

}  // namespace

Result<SingleInstance::Outcome> SingleInstance::claim(const std::filesystem::path& folder,
                                                      const std::optional<std::filesystem::path>& runtime_dir,
                                                      const std::vector<std::string>& args,
                                                      const std::string& working_dir, NoticeHandler on_notice) {
  if (auto created = create_folders(folder); !created) {
    return fail(std::string(kNoDataFolder), "the data folder cannot be created, so other launches are not looked "
                                            "for and this run saves nothing in it: " +
                                                created.error().message);
  }
  auto opened = open_lock_file(folder / "instance.lock");
  if (!opened) return opened.error();
  const int lock_fd = *opened;
  SocketPlace place = socket_place(folder, runtime_dir);
  const std::filesystem::path& socket_file = place.file;
  const sockaddr_un& address = place.address;
  const socklen_t length = place.length;

  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    if (errno != EWOULDBLOCK) return fail("single_instance", std::strerror(errno));
    // The first instance may still be setting up its socket: try a few times.
    Result<void> told = fail("single_instance", "no answer");
    for (int attempt = 0; attempt < 20 && !told && told.error().code != kForeignListener; ++attempt) {
      if (attempt > 0) ::poll(nullptr, 0, 100);
      told = notify_first(address, length, args, working_dir);
    }
    if (!told) return told.error();
    return Outcome{Role::kNotified, nullptr};
  }

  // A socket file left by a killed instance is ours to replace.
  if (!socket_file.empty()) ::unlink(socket_file.c_str());
  const int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0) {
    ::close(lock_fd);
    return fail("single_instance", std::strerror(errno));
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
    return fail("single_instance", std::string("cannot listen for later launches: ") + std::strerror(error));
  }
  return Outcome{Role::kFirst, std::unique_ptr<SingleInstance>(
                                   new SingleInstance(lock_fd, listen_fd, socket_file, std::move(on_notice)))};
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path, NoticeHandler on_notice)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      wake_fd_(::eventfd(0, EFD_CLOEXEC)),
      socket_path_(std::move(socket_path)),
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
        send_all(fd, "ok");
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
