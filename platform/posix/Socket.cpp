#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/SocketSystem.h"
#include "platform/posix/Fd.h"
#include "platform/posix/UniqueFd.h"

namespace platform {

using posix::Fd;

Socket Socket::Accepted(NativeSocket handle) {
  Socket accepted(handle);
  if (!accepted.Valid()) return accepted;
  // Without a descriptor to spare for the event it is served all the same,
  // and its shutdown shuts both sides.
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake >= 0) accepted.fWake = wake;
  return accepted;
}

SocketIo Socket::Receive(std::uint8_t* data, std::size_t size) const {
  if (size == 0) return {SocketIo::kDone, 0, 0};
  // A receive after the shutdown would also see the end; this says so
  // without asking the system.
  if (fShutDown) return {SocketIo::kClosedByPeer, 0, 0};
  if (fWake != kInvalidSocket) {
    // Shutdown signals the event and leaves it signalled, so a shutdown
    // that comes at any moment ends this wait.
    std::array<pollfd, 2> watched{pollfd{Fd(*this), POLLIN, 0}, pollfd{Fd(fWake), POLLIN, 0}};
    while (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno != EINTR) return {SocketIo::kFailed, 0, errno};
    }
    if (watched[1].revents != 0 || fShutDown) return {SocketIo::kClosedByPeer, 0, 0};
  }
  for (;;) {
    const ssize_t n = ::recv(Fd(*this), data, size, 0);
    if (n > 0) return {SocketIo::kDone, static_cast<std::size_t>(n), 0};
    if (n == 0) return {SocketIo::kClosedByPeer, 0, 0};
    if (errno != EINTR) return {SocketIo::kFailed, 0, errno};
  }
}

SocketIo Socket::Send(const std::uint8_t* data, std::size_t size) const {
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(Fd(*this), data + sent, size - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      return {SocketIo::kFailed, sent, errno};
    }
  }
  return {SocketIo::kDone, sent, 0};
}

bool Socket::SetNoDelay() const {
  const int on = 1;
  return Valid() && ::setsockopt(Fd(*this), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

void Socket::Shutdown() {
  fShutDown = true;
  if (!Valid()) return;
  if (fWake == kInvalidSocket) {
    // ENOTCONN when the peer is already gone: nothing is left to wake. With
    // the receive side shut, Linux answers bytes that arrive later with a
    // reset; only a socket without a wake event takes this way.
    ::shutdown(Fd(*this), SHUT_RDWR);
    return;
  }
  // The send side only (the end of the stream follows what was queued; a
  // send blocked on another thread fails at once); the event ends a
  // receive that waits.
  ::shutdown(Fd(*this), SHUT_WR);
  ::eventfd_write(Fd(fWake), 1);
}

void Socket::DrainInput(int limitMs, std::size_t byteLimit) const {
  if (!Valid()) return;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);
  std::array<std::uint8_t, 4096> sink{};
  std::size_t taken = 0;
  while (taken < byteLimit) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    pollfd peer{Fd(*this), POLLIN, 0};
    const int ready = ::poll(&peer, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t n = ::recv(Fd(*this), sink.data(), sink.size(), MSG_DONTWAIT);
    if (n > 0) {
      taken += static_cast<std::size_t>(n);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      return;  // the end of the stream, or a failure: nothing more comes
    }
  }
}

std::string Socket::PeerAddress() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (!Valid() || ::getpeername(Fd(*this), reinterpret_cast<sockaddr*>(&address), &length) != 0) return "?";
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    if (::inet_ntop(AF_INET, &in->sin_addr, text.data(), text.size()) == nullptr) return "?";
    return std::string(text.data()) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    if (::inet_ntop(AF_INET6, &in6->sin6_addr, text.data(), text.size()) == nullptr) return "?";
    // Appended rather than a literal put before the text, which MinGW's GCC
    // takes for an overrun.
    std::string shown(1, '[');
    shown += text.data();
    shown += "]:";
    shown += std::to_string(ntohs(in6->sin6_port));
    return shown;
  }
  return "?";
}

bool Socket::SetKeepAlive(const KeepAlive& timing) const {
  const int on = 1;
  const int fd = Fd(*this);
  return ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &timing.idleSeconds, sizeof timing.idleSeconds) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &timing.intervalSeconds, sizeof timing.intervalSeconds) ==
             0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &timing.probes, sizeof timing.probes) == 0;
}

Socket::PeerState Socket::Peer() const {
  if (!Valid()) return PeerState::kGone;
  // POLLRDHUP shows the peer's end even behind bytes not yet received.
  pollfd peer{Fd(*this), POLLRDHUP, 0};
  if (::poll(&peer, 1, 0) <= 0) return PeerState::kPresent;
  return (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 ? PeerState::kGone : PeerState::kPresent;
}

namespace socket_system {

namespace {

constexpr int kPauseMs = 100;

posix::UniqueFd OpenSpare() { return posix::UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

// The system's address of `address` and `port`, in `storage`; answers its
// length.
socklen_t SocketAddressOf(const ListenAddress& address, std::uint16_t port, sockaddr_storage& storage) {
  storage = {};
  if (address.family == ListenAddress::Family::kIPv4) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    std::memcpy(&in->sin_addr, address.bytes.data(), sizeof in->sin_addr);
    in->sin_port = htons(port);
    return sizeof *in;
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
  in6->sin6_family = AF_INET6;
  std::memcpy(&in6->sin6_addr, address.bytes.data(), sizeof in6->sin6_addr);
  in6->sin6_scope_id = address.scopeId;
  in6->sin6_port = htons(port);
  return sizeof *in6;
}

}  // namespace

void Close(NativeSocket handle) { ::close(Fd(handle)); }

Socket MakeListening(ListenAddress::Family family, int& error) {
  const int domain = family == ListenAddress::Family::kIPv4 ? AF_INET : AF_INET6;
  Socket s(::socket(domain, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s.Valid()) {
    error = errno;
    return s;
  }
  // Lets a restarted server bind over connections left in TIME_WAIT; a second
  // live listener on the port is still refused.
  const int on = 1;
  if (::setsockopt(Fd(s), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      // Without this the IPv6 socket would claim the IPv4 port as well and
      // the two listeners could not coexist.
      (domain == AF_INET6 && ::setsockopt(Fd(s), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0)) {
    error = errno;
    return Socket();
  }
  return s;
}

bool FamilyMissing(int error) { return error == EAFNOSUPPORT; }

int BindTo(const Socket& s, const ListenAddress& local, std::uint16_t port) {
  sockaddr_storage address;
  const socklen_t length = SocketAddressOf(local, port, address);
  const int rc = ::bind(Fd(s), reinterpret_cast<const sockaddr*>(&address), length);
  return rc == 0 ? 0 : errno;
}

struct Waiter::Data {
  Socket wakeRead;
  Socket wakeWrite;
  // Held back for the moment the descriptor table is full: freeing it lets
  // the pending client be accepted and closed, instead of staying queued and
  // keeping the listener readable forever.
  posix::UniqueFd spare;
  // The wake-up channel first, then the listeners, as the last Wait saw them.
  std::vector<pollfd> watched;

  // Waits until the pause is over or a Wake arrives; the wake-up byte stays
  // for the next Wait.
  void Pause() const {
    pollfd wake{Fd(wakeRead), POLLIN, 0};
    while (::poll(&wake, 1, kPauseMs) < 0 && errno == EINTR) {
    }
  }

  void Drain() const {
    std::array<std::uint8_t, 64> sink{};
    while (::recv(Fd(wakeRead), sink.data(), sink.size(), MSG_DONTWAIT) > 0) {
    }
  }

  void TurnAwayOne(const Socket& from) {
    if (!spare.valid()) {
      // Lost earlier. When it can be had again, descriptors have come back
      // and the next accept may well succeed; otherwise wait for them rather
      // than spin on a listener that stays ready.
      spare = OpenSpare();
      if (!spare.valid()) Pause();
      return;
    }
    spare.reset();
    const int client = ::accept4(Fd(from), nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) ::close(client);
    spare = OpenSpare();
    if (!spare.valid()) Pause();
  }
};

Waiter::Waiter() : fData(std::make_unique<Data>()) {}
Waiter::~Waiter() = default;
Waiter::Waiter(Waiter&&) noexcept = default;
Waiter& Waiter::operator=(Waiter&&) noexcept = default;

int Waiter::Open() {
  std::array<int, 2> pair{};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair.data()) != 0) return errno;
  fData->wakeRead = Socket(pair[0]);
  fData->wakeWrite = Socket(pair[1]);
  fData->spare = OpenSpare();
  return 0;
}

int Waiter::Listen(const std::vector<Socket>& listening, int backlog) {
  for (const Socket& s : listening) {
    if (::listen(Fd(s), backlog) != 0) return errno;
  }
  return 0;
}

Waiter::Outcome Waiter::Wait(const std::vector<Socket>& listening) {
  Data& data = *fData;
  data.watched.assign(1, {Fd(data.wakeRead), POLLIN, 0});
  for (const Socket& s : listening) data.watched.push_back({Fd(s), POLLIN, 0});
  if (::poll(data.watched.data(), data.watched.size(), -1) < 0) {
    if (errno != EINTR) data.Pause();
    return Outcome::kFailed;
  }
  if (data.watched[0].revents != 0) {
    data.Drain();
    return Outcome::kWoken;
  }
  return Outcome::kReady;
}

bool Waiter::ClientWaits(const std::vector<Socket>&, std::size_t index) {
  return fData->watched[index + 1].revents != 0;
}

// Only error or hang-up events on the listeners, which accept would not
// clear: wait instead of polling again at once.
void Waiter::NoneReady() { fData->Pause(); }

Socket Waiter::AcceptFrom(const Socket& from) {
  const int accepted = ::accept4(Fd(from), nullptr, nullptr, SOCK_CLOEXEC);
  const int acceptError = errno;
  if (accepted >= 0) return Socket::Accepted(accepted);
  errno = acceptError;
  switch (errno) {
    case EAGAIN:
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    // Network errors of the new connection, which accept passes on.
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      break;
    case EMFILE:
    case ENFILE:
      fData->TurnAwayOne(from);
      break;
    default:
      fData->Pause();
      break;
  }
  return Socket();
}

void Waiter::Wake() {
  const std::uint8_t byte = 1;
  // A full channel already holds a wake-up, so a failed send loses nothing;
  // on a closed listener the send fails harmlessly.
  ::send(Fd(fData->wakeWrite), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace socket_system

namespace {

// Waits at most `limitMs` for a connect begun without blocking to finish:
// 0, or the system's code of its failure.
int FinishConnect(int fd, int limitMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return ETIMEDOUT;
    pollfd peer{fd, POLLOUT, 0};
    const int ready = ::poll(&peer, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (ready == 0) return ETIMEDOUT;
    int failure = 0;
    socklen_t length = sizeof failure;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) != 0) return errno;
    return failure;
  }
}

}  // namespace

Socket ConnectTo(const ListenAddress& address, std::uint16_t port, int limitMs, int& error) {
  sockaddr_storage peer;
  const socklen_t length = socket_system::SocketAddressOf(address, port, peer);
  Socket s(::socket(peer.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s.Valid()) {
    error = errno;
    return Socket();
  }
  error = ::connect(Fd(s), reinterpret_cast<const sockaddr*>(&peer), length) == 0 ? 0 : errno;
  if (error == EINPROGRESS) error = FinishConnect(Fd(s), limitMs);
  // Served with blocking calls from here on, as an accepted socket is.
  const int flags = ::fcntl(Fd(s), F_GETFL);
  if (error == 0 && (flags < 0 || ::fcntl(Fd(s), F_SETFL, flags & ~O_NONBLOCK) != 0)) error = errno;
  if (error != 0) return Socket();
  return s;
}

std::string SocketErrorText(int code) {
  std::array<char, 256> buffer{};
  // The GNU strerror_r may answer a static text instead of filling buffer.
  return ::strerror_r(code, buffer.data(), buffer.size());
}

int SocketNotConnectedError() { return ENOTCONN; }

}  // namespace platform
