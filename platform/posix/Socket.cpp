#include "platform/Socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/posix/UniqueFd.h"

namespace platform {

namespace {

// The descriptor of a socket: NativeSocket is wide enough for a Windows
// SOCKET, and a descriptor always fits an int.
int Fd(const Socket& s) { return static_cast<int>(s.Native()); }

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Reset();
    fHandle = other.Release();
  }
  return *this;
}

NativeSocket Socket::Release() { return std::exchange(fHandle, kInvalidSocket); }

void Socket::Reset() {
  // Not retried on EINTR: Linux has released the descriptor either way.
  const NativeSocket old = Release();
  if (old != kInvalidSocket) ::close(old);
}

SocketIo Socket::Receive(std::uint8_t* data, std::size_t size) const {
  if (size == 0) return {SocketIo::kDone, 0, 0};
  for (;;) {
    const ssize_t n = ::recv(fHandle, data, size, 0);
    if (n > 0) return {SocketIo::kDone, static_cast<std::size_t>(n), 0};
    if (n == 0) return {SocketIo::kClosedByPeer, 0, 0};
    if (errno != EINTR) return {SocketIo::kFailed, 0, errno};
  }
}

SocketIo Socket::Send(const std::uint8_t* data, std::size_t size) const {
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(fHandle, data + sent, size - sent, MSG_NOSIGNAL);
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
  return Valid() && ::setsockopt(fHandle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

void Socket::Shutdown() const {
  // ENOTCONN when the peer is already gone: nothing is left to wake.
  if (Valid()) ::shutdown(fHandle, SHUT_RDWR);
}

bool Socket::SetKeepAlive(const KeepAlive& timing) const {
  const int on = 1;
  return ::setsockopt(fHandle, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
         ::setsockopt(fHandle, IPPROTO_TCP, TCP_KEEPIDLE, &timing.idleSeconds, sizeof timing.idleSeconds) == 0 &&
         ::setsockopt(fHandle, IPPROTO_TCP, TCP_KEEPINTVL, &timing.intervalSeconds, sizeof timing.intervalSeconds) == 0 &&
         ::setsockopt(fHandle, IPPROTO_TCP, TCP_KEEPCNT, &timing.probes, sizeof timing.probes) == 0;
}

bool Socket::PeerClosed() const {
  if (!Valid()) return true;
  pollfd peer{Fd(*this), POLLRDHUP, 0};
  if (::poll(&peer, 1, 0) <= 0) return false;
  return (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

namespace {

constexpr int kPauseMs = 100;

// A listening socket with the options every listener gets; kInvalidSocket
// and errno set when it cannot be made.
Socket MakeListeningSocket(int family) {
  Socket s(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s.Valid()) return s;
  // Lets a restarted server bind over connections left in TIME_WAIT; a second
  // live listener on the port is still refused.
  const int on = 1;
  if (::setsockopt(s.Native(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return Socket();
  // Without this the IPv6 socket would claim the IPv4 port as well and the
  // two listeners could not coexist.
  if (family == AF_INET6 &&
      ::setsockopt(s.Native(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
    return Socket();
  }
  return s;
}

bool BindAny(const Socket& s, int family, std::uint16_t port) {
  int rc;
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    rc = ::bind(s.Native(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    rc = ::bind(s.Native(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  return rc == 0;
}

posix::UniqueFd OpenSpare() { return posix::UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

}  // namespace

struct Listener::State {
  std::vector<Socket> listening;
  Socket wakeRead;
  Socket wakeWrite;
  // Held back for the moment the descriptor table is full: freeing it lets
  // the pending client be accepted and closed, instead of staying queued and
  // keeping the listener readable forever.
  posix::UniqueFd spare;
  // Listeners whose last accept gave a client: they are tried again before
  // the next poll, so a burst of clients leaves the backlog quickly.
  std::vector<bool> busy;
  std::size_t next = 0;

  // Waits until the pause is over or a Wake arrives; the wake-up byte stays
  // for the next Accept.
  void Pause() const {
    pollfd wake{Fd(wakeRead), POLLIN, 0};
    while (::poll(&wake, 1, kPauseMs) < 0 && errno == EINTR) {
    }
  }

  void Drain() const {
    std::array<std::uint8_t, 64> sink{};
    while (::recv(wakeRead.Native(), sink.data(), sink.size(), MSG_DONTWAIT) > 0) {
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
    const int client = ::accept4(from.Native(), nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) ::close(client);
    spare = OpenSpare();
    if (!spare.valid()) Pause();
  }
};

Listener::Listener() : fState(std::make_unique<State>()) {}

Listener::~Listener() = default;

Listener::ListenResult Listener::Listen(std::uint16_t port, int backlog) {
  const ListenResult bound = Bind(port);
  if (bound.status != ListenStatus::kListening) return bound;
  return Listen(backlog);
}

Listener::ListenResult Listener::Bind(std::uint16_t port) {
  Close();
  State fresh;
  std::array<int, 2> pair{};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair.data()) != 0) {
    return {ListenStatus::kFailed, errno};
  }
  fresh.wakeRead = Socket(pair[0]);
  fresh.wakeWrite = Socket(pair[1]);
  fresh.spare = OpenSpare();

  for (const int family : {AF_INET, AF_INET6}) {
    Socket s = MakeListeningSocket(family);
    if (!s.Valid()) {
      if (family == AF_INET6 && errno == EAFNOSUPPORT) break;  // a system without IPv6
      return {ListenStatus::kFailed, errno};
    }
    if (!BindAny(s, family, port)) return {ListenStatus::kCannotBind, errno};
    fresh.listening.push_back(std::move(s));
  }
  fresh.busy.assign(fresh.listening.size(), false);
  *fState = std::move(fresh);
  return {ListenStatus::kListening, 0};
}

Listener::ListenResult Listener::Listen(int backlog) {
  for (const Socket& s : fState->listening) {
    if (::listen(s.Native(), backlog) != 0) {
      const int error = errno;
      Close();
      return {ListenStatus::kCannotBind, error};
    }
  }
  return {ListenStatus::kListening, 0};
}

Listener::AcceptResult Listener::TakeClient(std::size_t index) {
  State& state = *fState;
  const Socket& from = state.listening[index];
  Socket client(::accept4(from.Native(), nullptr, nullptr, SOCK_CLOEXEC));
  state.busy[index] = client.Valid();
  if (client.Valid()) return {AcceptStatus::kClient, std::move(client)};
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
      state.TurnAwayOne(from);
      break;
    default:
      state.Pause();
      break;
  }
  return {AcceptStatus::kRetry, Socket()};
}

Listener::AcceptResult Listener::Accept() {
  State& state = *fState;
  for (std::size_t i = 0; i < state.listening.size(); ++i) {
    if (!state.busy[i]) continue;
    AcceptResult result = TakeClient(i);
    if (result.status == AcceptStatus::kClient) return result;
  }

  std::vector<pollfd> watched;
  watched.push_back({Fd(state.wakeRead), POLLIN, 0});
  for (const Socket& s : state.listening) watched.push_back({Fd(s), POLLIN, 0});

  if (::poll(watched.data(), watched.size(), -1) < 0) {
    if (errno != EINTR) state.Pause();
    return {AcceptStatus::kRetry, Socket()};
  }
  if (watched[0].revents != 0) {
    state.Drain();
    return {AcceptStatus::kWoken, Socket()};
  }

  // Take turns, so that a busy IPv4 port cannot starve IPv6 clients.
  const std::size_t count = state.listening.size();
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = (state.next + k) % count;
    if (watched[i + 1].revents == 0) continue;
    state.next = i + 1;
    return TakeClient(i);
  }
  // Only error or hang-up events on the listeners, which accept would not
  // clear: wait instead of polling again at once.
  state.Pause();
  return {AcceptStatus::kRetry, Socket()};
}

void Listener::Wake() {
  const std::uint8_t byte = 1;
  // A full channel already holds a wake-up, so a failed send loses nothing.
  ::send(fState->wakeWrite.Native(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void Listener::Close() { *fState = State(); }

std::string SocketErrorText(int code) {
  std::array<char, 256> buffer{};
  // The GNU strerror_r may answer a static text instead of filling buffer.
  return ::strerror_r(code, buffer.data(), buffer.size());
}

int SocketNotConnectedError() { return ENOTCONN; }

}  // namespace platform
