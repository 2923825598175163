#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/RawPty.h"

// TCP clients on the loopback interface, for tests that talk to a server in
// this process or in a child. Every socket is close-on-exec.
namespace testsupport {

using namespace std::chrono_literals;

using Bytes = std::vector<std::uint8_t>;

enum class IpFamily { kV4, kV6 };

// Connects to 127.0.0.1 (or ::1) on `port`, trying again while the
// connection is refused (the server may still be starting). An invalid
// descriptor when the deadline passes first.
UniqueFd ConnectLoopback(std::uint16_t port, std::chrono::milliseconds timeout = 5s,
                         IpFamily family = IpFamily::kV4, std::chrono::milliseconds retryEvery = 5ms);

// One attempt to connect to 127.0.0.1 (or ::1) on `port`: an invalid
// descriptor with errno set (ECONNREFUSED for a port that accepts no one)
// when it fails.
UniqueFd ConnectOnce(std::uint16_t port, IpFamily family = IpFamily::kV4);

// The same two for any numeric local address (127.0.0.2, ::1), IPv4 or IPv6.
UniqueFd ConnectTo(const std::string& address, std::uint16_t port, std::chrono::milliseconds timeout = 5s);
UniqueFd ConnectOnceTo(const std::string& address, std::uint16_t port);

// A loopback client whose receive buffer is as small as the system allows,
// so that a peer writing to it fills the connection quickly; empty when the
// connect fails.
UniqueFd ConnectWithSmallReceiveBuffer(std::uint16_t port);

// Whether ::1 exists here, so that IPv6 tests can skip when it does not.
bool HasIpv6Loopback();

// Sends every byte, without SIGPIPE; false on a failure.
bool SendAll(int fd, const Bytes& bytes);
bool SendAll(int fd, std::string_view text);

// Exactly `count` bytes; nullopt when the deadline passes or the stream ends
// (or fails) first.
std::optional<Bytes> ReadExactly(int fd, std::size_t count, std::chrono::milliseconds timeout = 5s);

// Everything until the peer ends the stream (end of file or a reset);
// nullopt when the deadline passes first.
std::optional<Bytes> ReadUntilEof(int fd, std::chrono::milliseconds timeout = 5s);

// Succeeds when the peer closes the connection within the timeout without
// having sent anything.
::testing::AssertionResult ClosedByPeer(int fd, std::chrono::milliseconds timeout = 5s);

// Closes a connected socket without a word to the peer: in repair mode the
// kernel sends neither FIN nor reset, as if the client's machine had gone
// (a later segment from the peer meets a reset). Needs CAP_NET_ADMIN; false
// without it, and the socket is left as it was.
bool VanishWithoutFin(UniqueFd& socket);

// A port p such that the ports p to p + count (count + 1 ports) can all be
// bound right now on every IPv4 address and, where IPv6 exists, on every
// IPv6 address, taken from the ranges this process holds (PortRanges.h), so
// that no other test process picks them. Throws std::runtime_error when no
// block is found.
std::uint16_t FindFreePortBlock(int count);

}  // namespace testsupport
