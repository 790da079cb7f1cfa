// The end-to-end tests start the built program, which binds fixed loopback
// ports (47861, then 47862-47864). So that a copy of the program already
// running on the machine never fails them, their test programs move into a
// network namespace of their own, with its loopback up, before anything
// else runs: as root with unshare(CLONE_NEWNET), otherwise in a new user
// namespace too, where the system allows one. They also get a mount
// namespace with /tmp/.X11-unix of their own, so that their virtual X
// displays, which Xvfb numbers by the network namespace, stay apart.
//
// Where no namespace can be made the tests run on the host's ports; then a
// test that needs a fixed port which another process holds is skipped and
// says so (SKIP_IF_FIXED_PORTS_HELD), and test programs on the host take
// turns (a lock file) so that they never hold each other's ports.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace velumora::test {

// Enters a private network namespace and brings its loopback up. Call
// first thing in main, while the process has one thread: a namespace
// entered later would hold only the calling thread. Returns "" on success,
// else why the tests stay on the host's network (and then waits for the
// host's end-to-end lock, held until the process ends).
std::string enter_private_network();

// True once enter_private_network succeeded.
bool network_is_private();

// "" when every port in `ports` is free for this process (always, in a
// private network); else a sentence naming the ports another process holds.
std::string held_fixed_ports(std::initializer_list<uint16_t> ports);

}  // namespace velumora::test

// Skips the current test when one of the fixed ports it needs is held by
// another process (only possible on the host's network).
#define SKIP_IF_FIXED_PORTS_HELD(...)                                                           \
  if (const std::string held_ = ::velumora::test::held_fixed_ports({__VA_ARGS__}); !held_.empty()) \
  GTEST_SKIP() << held_
