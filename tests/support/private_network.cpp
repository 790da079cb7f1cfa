#include "support/private_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "base/unique_fd.h"

namespace velumora::test {
namespace {

bool g_private = false;

std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

bool write_proc_file(const char* path, std::string_view text) {
  UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
  return fd.get() >= 0 && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// A new user namespace in which this process keeps its own user and group
// ids; it holds every capability there, enough to own a network namespace.
// The id maps only keep the ids files are given; without them the
// namespace still serves.
bool enter_user_and_network_namespaces() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  // The group map may only be written once setgroups is denied.
  (void)(write_proc_file("/proc/self/setgroups", "deny") &&
         write_proc_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
         write_proc_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"));
  return true;
}

// A new network namespace starts with its loopback down.
std::string bring_loopback_up() {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return errno_text("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(fd.get(), SIOCGIFFLAGS, &request) != 0) return errno_text("SIOCGIFFLAGS lo");
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  if (::ioctl(fd.get(), SIOCSIFFLAGS, &request) != 0) return errno_text("SIOCSIFFLAGS lo");
  return {};
}

// A folder of this process's own at `folder`: an empty tmpfs mounted over
// it.
std::string mount_private_folder(const char* folder, const char* options) {
  if (::mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV, options) != 0) {
    return errno_text(std::string("mount tmpfs on ") + folder);
  }
  return {};
}

// Xvfb takes the first display whose abstract socket is free, and abstract
// sockets belong to the network namespace: every test program takes :0.
// What Xvfb keeps by display number on disk must then be private too: its
// socket file in /tmp/.X11-unix, which WebKit's sandboxed processes reach
// by path, and the keymap it compiles at start into /var/lib/xkb/server-0.xkm,
// which servers started side by side would otherwise overwrite and delete
// under each other (a server that loses its keymap ends at once). A mount
// namespace with folders of its own there keeps each display private.
std::string make_x_socket_folder_private() {
  if (::unshare(CLONE_NEWNS) != 0) return errno_text("unshare(CLONE_NEWNS)");
  // Mounts made here must never propagate to the machine's mounts.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno_text("make / private");
  constexpr const char* kSockets = "/tmp/.X11-unix";
  if (::mkdir(kSockets, 01777) != 0 && errno != EEXIST) return errno_text("mkdir /tmp/.X11-unix");
  if (std::string failed = mount_private_folder(kSockets, "mode=1777"); !failed.empty()) return failed;
  // Xvfb's package makes /var/lib/xkb; without Xvfb there is nothing to keep apart.
  constexpr const char* kKeymaps = "/var/lib/xkb";
  if (::access(kKeymaps, F_OK) != 0) return {};
  return mount_private_folder(kKeymaps, "mode=0755");
}

// Test programs on the host's network take turns: each holds this lock
// until it ends (the descriptor is left open on purpose).
void wait_for_host_turn() {
  const auto path = std::filesystem::temp_directory_path() / "velumora-e2e-host-network.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) (void)::flock(fd, LOCK_EX);
}

bool port_is_held(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  const int on = 1;
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
}

}  // namespace

std::string enter_private_network() {
  std::string why;
  bool entered = false;
  if (::geteuid() == 0) {
    entered = ::unshare(CLONE_NEWNET) == 0;
    if (!entered) why = errno_text("unshare(CLONE_NEWNET)") + "; ";
  }
  if (!entered && !enter_user_and_network_namespaces()) {
    why += errno_text("unshare(CLONE_NEWUSER|CLONE_NEWNET)");
    wait_for_host_turn();
    return why;
  }
  // Entered: there is no way back, so a loopback that stays down fails the
  // tests loudly rather than sending them to the host.
  if (std::string loopback = bring_loopback_up(); !loopback.empty()) return loopback;
  g_private = true;
  // Without it, virtual displays of test programs running side by side may
  // clash; the network stays private all the same.
  if (std::string x = make_x_socket_folder_private(); !x.empty()) {
    std::fprintf(stderr, "[e2e] X display sockets stay shared: %s\n", x.c_str());
  }
  return {};
}

bool network_is_private() { return g_private; }

std::string held_fixed_ports(std::initializer_list<uint16_t> ports) {
  if (g_private) return {};
  std::string held;
  for (const uint16_t port : ports) {
    if (!port_is_held(port)) continue;
    held += held.empty() ? "" : ", ";
    held += std::to_string(port);
  }
  if (held.empty()) return {};
  return "skipped: another process on this machine holds port " + held +
         ", which this test needs, and no private network namespace could be made";
}

}  // namespace velumora::test
