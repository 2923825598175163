#include "tools/ctl/ControlClient.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/posix/UniqueFd.h"

namespace ctl {

namespace {

using platform::posix::UniqueFd;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

struct Connected {
  UniqueFd socket;
  Failure failure = Failure::None;
  std::string detail;
};

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// One non-blocking connect with a time limit; errno-style code, 0 on success.
int ConnectOne(int fd, const addrinfo& address, milliseconds timeout) {
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  pollfd writable{fd, POLLOUT, 0};
  const int ready = ::poll(&writable, 1, static_cast<int>(timeout.count()));
  if (ready == 0) return ETIMEDOUT;
  if (ready < 0) return errno;
  int error = 0;
  socklen_t size = sizeof error;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
  return error;
}

// Tries every address of the host in turn, as a resolver orders them.
Connected Connect(const std::string& host, std::uint16_t port, milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); status != 0) {
    return {UniqueFd(), Failure::Resolve, ::gai_strerror(status)};
  }
  const std::unique_ptr<addrinfo, AddrInfoDeleter> addresses(found);
  int lastError = ECONNREFUSED;
  bool refusedEverywhere = true;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    UniqueFd fd(::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                         address->ai_protocol));
    if (!fd.valid()) continue;
    const int error = ConnectOne(fd.get(), *address, timeout);
    if (error == 0) return {std::move(fd), Failure::None, {}};
    lastError = error;
    // An address family this machine lacks says nothing about the server.
    if (error != ECONNREFUSED && error != EADDRNOTAVAIL && error != EAFNOSUPPORT) refusedEverywhere = false;
  }
  return {UniqueFd(), refusedEverywhere ? Failure::Refused : Failure::Unreachable, std::strerror(lastError)};
}

constexpr milliseconds kConnectTimeout{5000};

}  // namespace

Exchange SendControlMessage(const std::string& host, std::uint16_t port, const ControlMessage& message,
                            milliseconds answerTime, milliseconds quiet) {
  Exchange exchange;
  Connected connected = Connect(host, port, kConnectTimeout);
  if (!connected.socket.valid()) {
    exchange.failure = connected.failure;
    exchange.detail = connected.detail;
    return exchange;
  }
  const int fd = connected.socket.get();
  // Four bytes always fit an empty send buffer, so one send takes them all:
  // the server must get them together to read them as one message.
  if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size()) ||
      ::shutdown(fd, SHUT_WR) != 0) {
    exchange.failure = Failure::Io;
    exchange.detail = std::strerror(errno);
    return exchange;
  }
  const auto deadline = Clock::now() + answerTime;
  for (;;) {
    int wait = MillisecondsLeft(deadline);
    if (!exchange.reply.empty()) wait = std::min(wait, static_cast<int>(quiet.count()));
    pollfd readable{fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return exchange;
    char buffer[512];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) {
      exchange.reply.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // End of stream, or a reset from a server that ended (stop does that).
    exchange.ended = true;
    return exchange;
  }
}

bool KeepsConnection(const std::string& host, std::uint16_t port, milliseconds settle) {
  const Connected connected = Connect(host, port, kConnectTimeout);
  if (!connected.socket.valid()) return false;
  pollfd ended{connected.socket.get(), POLLIN, 0};
  return ::poll(&ended, 1, static_cast<int>(settle.count())) == 0;
}

BridgeState WaitUntilAccepting(const std::string& host, std::uint16_t port, milliseconds timeout,
                               const tools::StopSignal& stop) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const milliseconds left{MillisecondsLeft(deadline)};
    if (Connect(host, port, std::min(left, milliseconds(1000))).socket.valid()) return BridgeState::Accepting;
    if (Clock::now() >= deadline) return BridgeState::NotAccepting;
    if (stop.SleepFor(std::min(milliseconds(MillisecondsLeft(deadline)), milliseconds(100)))) {
      return BridgeState::Interrupted;
    }
  }
}

}  // namespace ctl
