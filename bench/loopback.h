// A TCP connection to a port on 127.0.0.1 for the benchmarks' own clients,
// with Nagle's delay off. Header-only: the server benchmark builds without
// the project's libraries.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

namespace velumora::bench {

// The connected socket, or -1. A non-blocking one may still be connecting
// (EINPROGRESS) when it is returned. `receive_buffer`, when not 0, is the
// socket's receive buffer (set before connecting, so the window follows it).
inline int connect_to(uint16_t port, bool blocking = true, int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The address a headless program prints as its first line, read from `fd`
// (its standard output): the port and the launch token. Ends the benchmark
// `bench` when the program printed none.
struct LaunchAddress {
  uint16_t port = 0;
  std::string token;
};
inline LaunchAddress read_launch_address(int fd, const char* bench) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  static const std::regex kAddress(R"(^http://127\.0\.0\.1:(\d+)/__k/([0-9a-f]{48})$)");
  std::smatch match;
  if (!std::regex_match(line, match, kAddress)) {
    std::fprintf(stderr, "%s: the program printed no address: %s\n", bench, line.c_str());
    std::exit(1);
  }
  return {static_cast<uint16_t>(std::stoi(match[1])), match[2]};
}

}  // namespace velumora::bench
