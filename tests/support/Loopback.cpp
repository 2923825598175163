#include "tests/support/Loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/PortRanges.h"

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

int MillisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// One socket address of the loopback (or wildcard) address in either family.
struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;

  Address(IpFamily family, std::uint16_t port, bool loopback) {
    if (family == IpFamily::kV4) {
      auto* in = reinterpret_cast<sockaddr_in*>(&storage);
      in->sin_family = AF_INET;
      in->sin_port = htons(port);
      in->sin_addr.s_addr = htonl(loopback ? INADDR_LOOPBACK : INADDR_ANY);
      length = sizeof(sockaddr_in);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(port);
      in6->sin6_addr = loopback ? in6addr_loopback : in6addr_any;
      length = sizeof(sockaddr_in6);
    }
  }
  // A numeric address of either family; throws when the text is not one.
  Address(const std::string& text, std::uint16_t port) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, text.c_str(), &in->sin_addr) == 1) {
      in->sin_family = AF_INET;
      in->sin_port = htons(port);
      length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, text.c_str(), &in6->sin6_addr) == 1) {
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(port);
      length = sizeof(sockaddr_in6);
    } else {
      throw std::invalid_argument("not a numeric address: " + text);
    }
  }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  IpFamily Family() const { return storage.ss_family == AF_INET ? IpFamily::kV4 : IpFamily::kV6; }
};

int Domain(IpFamily family) { return family == IpFamily::kV4 ? AF_INET : AF_INET6; }

// One attempt with a non-blocking connect, so that the deadline also holds
// when the server's backlog is full and the handshake is not answered.
// Answers the connected (blocking) socket, or an invalid one with errno set.
UniqueFd TryConnect(const Address& address, IpFamily family, Clock::time_point deadline) {
  UniqueFd fd(socket(Domain(family), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return fd;
  if (connect(fd.get(), address.Get(), address.length) != 0) {
    if (errno != EINPROGRESS) return UniqueFd();
    pollfd entry{fd.get(), POLLOUT, 0};
    int ready;
    while ((ready = poll(&entry, 1, MillisLeft(deadline))) < 0 && errno == EINTR) {
    }
    if (ready <= 0) {
      errno = ETIMEDOUT;
      return UniqueFd();
    }
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) {
      errno = error;
      return UniqueFd();
    }
  }
  // Sends block from here on; reads wait in poll with their own deadline.
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return UniqueFd();
  return fd;
}

// Whether `port` can be bound on the wildcard address of `family` now.
// Bound as the program binds its listeners: connections that lingered on
// the port after an earlier test (TIME_WAIT) do not keep it out, a listener
// does.
bool Bindable(IpFamily family, std::uint16_t port) {
  UniqueFd fd(socket(Domain(family), SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  const int reuse = 1;
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (family == IpFamily::kV6) {
    const int on = 1;
    setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  const Address address(family, port, false);
  return bind(fd.get(), address.Get(), address.length) == 0;
}

bool HasIpv6() {
  const UniqueFd fd(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return fd.valid();
}

UniqueFd ConnectRetrying(const Address& address, std::chrono::milliseconds timeout,
                         std::chrono::milliseconds retryEvery) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    UniqueFd fd = TryConnect(address, address.Family(), deadline);
    if (fd.valid()) return fd;
    if (errno != ECONNREFUSED || Clock::now() >= deadline) return UniqueFd();
    std::this_thread::sleep_for(retryEvery);
  }
}

}  // namespace

UniqueFd ConnectLoopback(std::uint16_t port, std::chrono::milliseconds timeout, IpFamily family,
                         std::chrono::milliseconds retryEvery) {
  return ConnectRetrying(Address(family, port, true), timeout, retryEvery);
}

UniqueFd ConnectOnce(std::uint16_t port, IpFamily family) {
  return TryConnect(Address(family, port, true), family, Clock::now() + 5s);
}

UniqueFd ConnectTo(const std::string& address, std::uint16_t port, std::chrono::milliseconds timeout) {
  return ConnectRetrying(Address(address, port), timeout, 5ms);
}

UniqueFd ConnectOnceTo(const std::string& address, std::uint16_t port) {
  const Address target(address, port);
  return TryConnect(target, target.Family(), Clock::now() + 5s);
}

bool HasIpv6Loopback() {
  const UniqueFd fd(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  const Address address(IpFamily::kV6, 0, true);
  return bind(fd.get(), address.Get(), address.length) == 0;
}

bool SendAll(int fd, const Bytes& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool SendAll(int fd, std::string_view text) { return SendAll(fd, Bytes(text.begin(), text.end())); }

namespace {

// Waits for input until the deadline, then receives once into `into`.
// Answers the byte count, 0 at the end of the stream, -1 on a failure or a
// reset, -2 when the deadline passed.
long ReceiveBefore(int fd, Bytes& into, Clock::time_point deadline) {
  std::array<std::uint8_t, 65536> chunk{};
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, MillisLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return -1;
    if (ready == 0) return -2;
    const ssize_t n = recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return -1;
    into.insert(into.end(), chunk.begin(), chunk.begin() + n);
    return n;
  }
}

}  // namespace

std::optional<Bytes> ReadExactly(int fd, std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  Bytes received;
  while (received.size() < count) {
    if (ReceiveBefore(fd, received, deadline) <= 0) return std::nullopt;
  }
  if (received.size() > count) return std::nullopt;
  return received;
}

std::optional<Bytes> ReadUntilEof(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  Bytes received;
  for (;;) {
    const long n = ReceiveBefore(fd, received, deadline);
    if (n == -2) return std::nullopt;
    if (n <= 0) return received;
  }
}

UniqueFd ConnectWithSmallReceiveBuffer(std::uint16_t port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int small = 1;
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

::testing::AssertionResult ClosedByPeer(int fd, std::chrono::milliseconds timeout) {
  const std::optional<Bytes> received = ReadUntilEof(fd, timeout);
  if (!received) return ::testing::AssertionFailure() << "still open after " << timeout.count() << " ms";
  if (!received->empty()) {
    return ::testing::AssertionFailure() << "closed, but only after sending " << received->size() << " bytes";
  }
  return ::testing::AssertionSuccess();
}

std::uint16_t FindFreePortBlock(int count) {
  const bool ipv6 = HasIpv6();
  // Ports of this process's ranges may still be bound by a program that an
  // earlier test left, or by something outside the tests: those are passed by.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int base = TakePorts(count);
    bool free = true;
    for (int port = base; free && port <= base + count; ++port) {
      const auto p = static_cast<std::uint16_t>(port);
      free = Bindable(IpFamily::kV4, p) && (!ipv6 || Bindable(IpFamily::kV6, p));
    }
    if (free) return static_cast<std::uint16_t>(base);
  }
  throw std::runtime_error("no block of " + std::to_string(count + 1) + " free TCP ports found");
}

bool VanishWithoutFin(UniqueFd& socket) {
  const int on = 1;
  if (setsockopt(socket.get(), IPPROTO_TCP, TCP_REPAIR, &on, sizeof on) != 0) return false;
  socket.reset();
  return true;
}

}  // namespace testsupport
