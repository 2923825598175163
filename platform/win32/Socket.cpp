#include "platform/Socket.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/win32/Windows.h"

// After <windows.h>, whose types it uses.
#include <mstcpip.h>

namespace platform {

namespace {

constexpr DWORD kPauseMs = 100;

SOCKET ToSocket(NativeSocket handle) { return static_cast<SOCKET>(handle); }
SOCKET ToSocket(const Socket& s) { return ToSocket(s.Native()); }

// Winsock is started once, by the first listener, and never stopped: its
// sockets live until the process ends.
void StartWinsock() {
  static const int started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  static_cast<void>(started);
}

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
  const NativeSocket old = Release();
  if (old != kInvalidSocket) ::closesocket(ToSocket(old));
}

SocketIo Socket::Receive(std::uint8_t* data, std::size_t size) const {
  if (size == 0) return {SocketIo::kDone, 0, 0};
  const int ask = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
  const int n = ::recv(ToSocket(fHandle), reinterpret_cast<char*>(data), ask, 0);
  if (n > 0) return {SocketIo::kDone, static_cast<std::size_t>(n), 0};
  if (n == 0) return {SocketIo::kClosedByPeer, 0, 0};
  return {SocketIo::kFailed, 0, ::WSAGetLastError()};
}

SocketIo Socket::Send(const std::uint8_t* data, std::size_t size) const {
  std::size_t sent = 0;
  while (sent < size) {
    const std::size_t left = size - sent;
    const int ask = left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
    const int n = ::send(ToSocket(fHandle), reinterpret_cast<const char*>(data + sent), ask, 0);
    if (n == SOCKET_ERROR) return {SocketIo::kFailed, sent, ::WSAGetLastError()};
    sent += static_cast<std::size_t>(n);
  }
  return {SocketIo::kDone, sent, 0};
}

bool Socket::SetNoDelay() const {
  const BOOL on = TRUE;
  return Valid() && ::setsockopt(ToSocket(fHandle), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                                 sizeof on) == 0;
}

void Socket::Shutdown() const {
  if (!Valid()) return;
  ::shutdown(ToSocket(fHandle), SD_BOTH);
  // A shutdown does not end a receive blocked on another thread everywhere
  // (not under Wine); cancelling the socket's I/O does, on every system.
  ::CancelIoEx(reinterpret_cast<HANDLE>(ToSocket(fHandle)), nullptr);
}

bool Socket::SetKeepAlive(const KeepAlive& timing) const {
  // The idle time and the interval; the number of probes is the system's
  // own (10) where it cannot be set.
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = static_cast<ULONG>(timing.idleSeconds) * 1000;
  values.keepaliveinterval = static_cast<ULONG>(timing.intervalSeconds) * 1000;
  DWORD returned = 0;
  if (::WSAIoctl(ToSocket(fHandle), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
                 nullptr) != 0) {
    return false;
  }
#ifdef TCP_KEEPCNT
  const DWORD probes = static_cast<DWORD>(timing.probes);
  ::setsockopt(ToSocket(fHandle), IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&probes), sizeof probes);
#endif
  return true;
}

bool Socket::PeerClosed() const {
  if (!Valid()) return true;
  WSAPOLLFD peer{ToSocket(fHandle), POLLRDNORM, 0};
  const int ready = ::WSAPoll(&peer, 1, 0);
  if (ready < 0) return true;
  if (ready == 0) return false;
  if ((peer.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
  // Readable: either bytes or the end. Windows shows no end of stream apart
  // from a receive of nothing, so a peer that sent bytes and then closed
  // counts as connected until those bytes are read.
  char byte = 0;
  const int peeked = ::recv(ToSocket(fHandle), &byte, 1, MSG_PEEK);
  return peeked == 0 || (peeked == SOCKET_ERROR && ::WSAGetLastError() != WSAEWOULDBLOCK);
}

namespace {

// A listening socket with the options every listener gets; an invalid
// socket and the error code when it cannot be made.
Socket MakeListeningSocket(int family, int& error) {
  Socket s(static_cast<NativeSocket>(::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)));
  if (!s.Valid()) {
    error = ::WSAGetLastError();
    return s;
  }
  // Windows lets a second program bind a port that one already listens on
  // unless the first asks for it alone; connections in TIME_WAIT still do
  // not block a rebind.
  const BOOL on = TRUE;
  if (::setsockopt(ToSocket(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) != 0 ||
      (family == AF_INET6 &&
       ::setsockopt(ToSocket(s), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on) != 0)) {
    error = ::WSAGetLastError();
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
    rc = ::bind(ToSocket(s), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    rc = ::bind(ToSocket(s), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  return rc == 0;
}

// An accepted socket inherits the listener's event selection and its
// non-blocking mode; a connection is served with blocking calls.
bool MakeBlocking(const Socket& client) {
  u_long blocking = 0;
  return ::WSAEventSelect(ToSocket(client), nullptr, 0) == 0 &&
         ::ioctlsocket(ToSocket(client), FIONBIO, &blocking) == 0;
}

}  // namespace

// Threads: the accepting thread (Accept) or the owner (Listen, Close);
// Wake from any thread while the listener is open touches only `wake`.
struct Listener::State {
  std::vector<Socket> listening;
  std::vector<win32::UniqueHandle> ready;  // per listener: set while a client may wait
  win32::UniqueHandle wake;                // auto-reset: one Wake, one kWoken
  // Listeners whose last accept gave a client: they are tried again before
  // the next wait, so a burst of clients leaves the backlog quickly.
  std::vector<bool> busy;
  std::size_t next = 0;

  // Waits until the pause is over or a Wake arrives; the wake stays set for
  // the next Accept.
  void Pause() const {
    if (::WaitForSingleObject(wake.get(), kPauseMs) == WAIT_OBJECT_0) ::SetEvent(wake.get());
  }
};

Listener::Listener() : fState(std::make_unique<State>()) { StartWinsock(); }

Listener::~Listener() = default;

Listener::ListenResult Listener::Listen(std::uint16_t port, int backlog) {
  const ListenResult bound = Bind(port);
  if (bound.status != ListenStatus::kListening) return bound;
  return Listen(backlog);
}

Listener::ListenResult Listener::Bind(std::uint16_t port) {
  Close();
  State fresh;
  fresh.wake.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!fresh.wake.valid()) return {ListenStatus::kFailed, static_cast<int>(::GetLastError())};

  for (const int family : {AF_INET, AF_INET6}) {
    int error = 0;
    Socket s = MakeListeningSocket(family, error);
    if (!s.Valid()) {
      if (family == AF_INET6 && error == WSAEAFNOSUPPORT) break;  // a system without IPv6
      return {ListenStatus::kFailed, error};
    }
    if (!BindAny(s, family, port)) return {ListenStatus::kCannotBind, ::WSAGetLastError()};
    fresh.listening.push_back(std::move(s));
  }
  fresh.busy.assign(fresh.listening.size(), false);
  *fState = std::move(fresh);
  return {ListenStatus::kListening, 0};
}

Listener::ListenResult Listener::Listen(int backlog) {
  State& state = *fState;
  state.ready.clear();
  for (const Socket& s : state.listening) {
    // The event is set while a client waits to be accepted; the socket
    // becomes non-blocking, so an accept never waits.
    win32::UniqueHandle ready(::WSACreateEvent());
    if (::listen(ToSocket(s), backlog) != 0 || !ready.valid() ||
        ::WSAEventSelect(ToSocket(s), ready.get(), FD_ACCEPT) != 0) {
      const int error = ::WSAGetLastError();
      Close();
      return {ListenStatus::kCannotBind, error};
    }
    state.ready.push_back(std::move(ready));
  }
  return {ListenStatus::kListening, 0};
}

Listener::AcceptResult Listener::TakeClient(std::size_t index) {
  State& state = *fState;
  Socket client(static_cast<NativeSocket>(::accept(ToSocket(state.listening[index]), nullptr, nullptr)));
  state.busy[index] = client.Valid();
  if (client.Valid()) {
    if (MakeBlocking(client)) return {AcceptStatus::kClient, std::move(client)};
    return {AcceptStatus::kRetry, Socket()};  // closed as it goes
  }
  switch (::WSAGetLastError()) {
    case WSAEWOULDBLOCK:
    case WSAECONNRESET:   // a client that gave up before it was accepted
    case WSAEINTR:
    case WSAENETDOWN:
      break;
    default:
      // Out of sockets or memory (WSAEMFILE, WSAENOBUFS): wait for them
      // rather than spin on a listener that stays ready.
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

  std::vector<HANDLE> watched{state.wake.get()};
  for (const win32::UniqueHandle& ready : state.ready) watched.push_back(ready.get());
  const DWORD result = ::WaitForMultipleObjects(static_cast<DWORD>(watched.size()), watched.data(), FALSE, INFINITE);
  if (result == WAIT_OBJECT_0) return {AcceptStatus::kWoken, Socket()};
  if (result == WAIT_FAILED || result >= WAIT_OBJECT_0 + watched.size()) {
    state.Pause();
    return {AcceptStatus::kRetry, Socket()};
  }

  // Take turns, so that a busy IPv4 port cannot starve IPv6 clients. Looking
  // at a listener's events clears its event; the next accept call sets it
  // again while more clients wait.
  const std::size_t count = state.listening.size();
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = (state.next + k) % count;
    WSANETWORKEVENTS events{};
    if (::WSAEnumNetworkEvents(ToSocket(state.listening[i]), state.ready[i].get(), &events) != 0) continue;
    if ((events.lNetworkEvents & FD_ACCEPT) == 0) continue;
    state.next = i + 1;
    return TakeClient(i);
  }
  return {AcceptStatus::kRetry, Socket()};
}

void Listener::Wake() {
  if (fState->wake.valid()) ::SetEvent(fState->wake.get());
}

void Listener::Close() { *fState = State(); }

std::string SocketErrorText(int code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return "Error " + std::to_string(code);
  std::wstring_view message(text, length);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
    message.remove_suffix(1);
  }
  std::string result = win32::WideToUtf8(message);
  ::LocalFree(text);
  return result;
}

int SocketNotConnectedError() { return WSAENOTCONN; }

}  // namespace platform
