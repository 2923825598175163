#include "platform/Socket.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/SocketSystem.h"
#include "platform/win32/Windows.h"

// After <windows.h>, whose types it uses.
#include <mstcpip.h>

// The number of keepalive probes (Windows 10 1703 and later); the MinGW
// headers of Debian 12 lack the name.
#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16
#endif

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

// Counts a receive's start and its end, so the count is odd while it waits.
class CountedReceive {
 public:
  explicit CountedReceive(std::atomic<unsigned>& count) : fCount(count) { fCount.fetch_add(1); }
  ~CountedReceive() { fCount.fetch_add(1); }
  CountedReceive(const CountedReceive&) = delete;
  CountedReceive& operator=(const CountedReceive&) = delete;

 private:
  std::atomic<unsigned>& fCount;
};

}  // namespace

// A receive waiting on another thread is ended by Shutdown's cancel, which
// leaves the receive side open; nothing more is needed.
Socket Socket::Accepted(NativeSocket handle) { return Socket(handle); }

SocketIo Socket::Receive(std::uint8_t* data, std::size_t size) const {
  if (size == 0) return {SocketIo::kDone, 0, 0};
  if (fShutDown) return {SocketIo::kClosedByPeer, 0, 0};
  const int ask = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
  int n = 0;
  {
    const CountedReceive counted(fReceives);
    n = ::recv(ToSocket(*this), reinterpret_cast<char*>(data), ask, 0);
  }
  if (n > 0) return {SocketIo::kDone, static_cast<std::size_t>(n), 0};
  if (n == 0 || fShutDown) return {SocketIo::kClosedByPeer, 0, 0};
  return {SocketIo::kFailed, 0, ::WSAGetLastError()};
}

SocketIo Socket::Send(const std::uint8_t* data, std::size_t size) const {
  std::size_t sent = 0;
  while (sent < size) {
    const std::size_t left = size - sent;
    const int ask = left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
    const int n = ::send(ToSocket(*this), reinterpret_cast<const char*>(data + sent), ask, 0);
    if (n == SOCKET_ERROR) return {SocketIo::kFailed, sent, ::WSAGetLastError()};
    sent += static_cast<std::size_t>(n);
  }
  return {SocketIo::kDone, sent, 0};
}

bool Socket::SetNoDelay() const {
  const BOOL on = TRUE;
  return Valid() && ::setsockopt(ToSocket(*this), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                                 sizeof on) == 0;
}

void Socket::Shutdown() {
  fShutDown = true;
  if (!Valid()) return;
  // A receive that its thread starts after the look at fShutDown but after
  // the cancel below too would wait for the peer: with a receive time-out
  // it returns within a millisecond instead, and its thread sees
  // fShutDown. Set before the cancel, so every receive is either cancelled
  // or timed out.
  const DWORD receiveTimeoutMs = 1;
  ::setsockopt(ToSocket(*this), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receiveTimeoutMs),
               sizeof receiveTimeoutMs);
  // The send side only: shutting down the receive side resets the
  // connection when bytes wait or arrive later, and the reset throws away
  // what is still on its way to the peer. The FIN follows the queued bytes.
  ::shutdown(ToSocket(*this), SD_SEND);
  // Ends a receive or send blocked on another thread; a later send fails on
  // the shut side, a later receive sees fShutDown.
  ::CancelIoEx(reinterpret_cast<HANDLE>(ToSocket(*this)), nullptr);
}

void Socket::DrainInput(int limitMs, std::size_t byteLimit) const {
  if (!Valid()) return;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);
  std::array<char, 4096> sink{};
  std::size_t taken = 0;
  while (taken < byteLimit) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    WSAPOLLFD peer{ToSocket(*this), POLLRDNORM, 0};
    const int ready = ::WSAPoll(&peer, 1, static_cast<INT>(left));
    if (ready <= 0) return;
    // Readable: the receive does not wait (and the shutdown's receive
    // time-out bounds it should the look have been wrong).
    const int n = ::recv(ToSocket(*this), sink.data(), static_cast<int>(sink.size()), 0);
    if (n > 0) {
      taken += static_cast<std::size_t>(n);
    } else if (n == 0 || ::WSAGetLastError() != WSAETIMEDOUT) {
      return;  // the end of the stream, or a failure: nothing more comes
    }
  }
}

std::string Socket::PeerAddress() const {
  sockaddr_storage address{};
  int length = sizeof address;
  if (!Valid() || ::getpeername(ToSocket(*this), reinterpret_cast<sockaddr*>(&address), &length) != 0) return "?";
  std::array<char, 64> text{};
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
  // The idle time and the interval; the number of probes is the system's
  // own (10) where it cannot be set.
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = static_cast<ULONG>(timing.idleSeconds) * 1000;
  values.keepaliveinterval = static_cast<ULONG>(timing.intervalSeconds) * 1000;
  DWORD returned = 0;
  if (::WSAIoctl(ToSocket(*this), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
                 nullptr) != 0) {
    return false;
  }
  // Windows before 10 1703 refuses the count and keeps its own (10): the
  // connection still ends, only later.
  const DWORD probes = static_cast<DWORD>(timing.probes);
  ::setsockopt(ToSocket(*this), IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&probes), sizeof probes);
  return true;
}

Socket::PeerState Socket::Peer() const {
  if (!Valid()) return PeerState::kGone;
  // A receive waiting on another thread takes what arrives, the end
  // included, before a look can see it: Wine's look then reports nothing
  // until that receive has returned. So "nothing to see" means present only
  // when no receive waited at any moment of the look.
  const unsigned receivesBefore = fReceives.load();
  WSAPOLLFD peer{ToSocket(*this), POLLRDNORM, 0};
  const int ready = ::WSAPoll(&peer, 1, 0);
  if (ready < 0) return PeerState::kGone;
  if (ready == 0) {
    const bool receiveWaited = receivesBefore % 2 == 1 || fReceives.load() != receivesBefore;
    return receiveWaited ? PeerState::kUnknown : PeerState::kPresent;
  }
  if ((peer.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return PeerState::kGone;
  // Readable: bytes, or the end. Counting them never waits (a peek would, if
  // the connection's own thread took the bytes first). Behind counted bytes
  // the end cannot be seen.
  u_long waiting = 0;
  if (::ioctlsocket(ToSocket(*this), FIONREAD, &waiting) != 0) return PeerState::kGone;
  if (waiting != 0) return PeerState::kUnknown;
  // Nothing to count means the end only when no receive ran at any moment
  // since before the look: one may have taken the bytes the look saw.
  const bool receiveRan = receivesBefore % 2 == 1 || fReceives.load() != receivesBefore;
  return receiveRan ? PeerState::kUnknown : PeerState::kGone;
}

namespace socket_system {

namespace {

// The system's address of `address` and `port`, in `storage`; answers its
// length.
int SocketAddressOf(const ListenAddress& address, std::uint16_t port, sockaddr_storage& storage) {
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

void Close(NativeSocket handle) { ::closesocket(ToSocket(handle)); }

Socket MakeListening(ListenAddress::Family family, int& error) {
  StartWinsock();
  const int domain = family == ListenAddress::Family::kIPv4 ? AF_INET : AF_INET6;
  Socket s(static_cast<NativeSocket>(::WSASocketW(domain, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)));
  if (!s.Valid()) {
    error = ::WSAGetLastError();
    return s;
  }
  // A plain bind: a second plain bind of the port is refused, and a later
  // one that asks to share it (SO_REUSEADDR) too, since this one did not
  // offer to. SO_EXCLUSIVEADDRUSE would also keep out a bind of one address
  // by another program of the same user, but it keeps the port from this
  // program as well while connections it accepted before are still ending,
  // so a bridge closed with a client could not open again.
  const BOOL on = TRUE;
  if (domain == AF_INET6 &&
      ::setsockopt(ToSocket(s), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    error = ::WSAGetLastError();
    return Socket();
  }
  return s;
}

bool FamilyMissing(int error) { return error == WSAEAFNOSUPPORT; }

int BindTo(const Socket& s, const ListenAddress& local, std::uint16_t port) {
  sockaddr_storage address;
  const int length = SocketAddressOf(local, port, address);
  const int rc = ::bind(ToSocket(s), reinterpret_cast<const sockaddr*>(&address), length);
  return rc == 0 ? 0 : ::WSAGetLastError();
}

namespace {

// An accepted socket inherits the listener's event selection and its
// non-blocking mode; a connection is served with blocking calls.
bool MakeBlocking(const Socket& client) {
  u_long blocking = 0;
  // FIONBIO is a bit pattern with the top bit set that the header spells
  // unsigned; ioctlsocket takes the same bits as a long.
  const long nonBlockingCommand = static_cast<long>(FIONBIO);
  return ::WSAEventSelect(ToSocket(client), nullptr, 0) == 0 &&
         ::ioctlsocket(ToSocket(client), nonBlockingCommand, &blocking) == 0;
}

}  // namespace

struct Waiter::Data {
  std::vector<win32::UniqueHandle> ready;  // per listener: set while a client may wait
  win32::UniqueHandle wake;                // auto-reset: one Wake, one kWoken

  // Waits until the pause is over or a Wake arrives; the wake stays set for
  // the next Wait.
  void Pause() const {
    if (::WaitForSingleObject(wake.get(), kPauseMs) == WAIT_OBJECT_0) ::SetEvent(wake.get());
  }
};

Waiter::Waiter() : fData(std::make_unique<Data>()) {}
Waiter::~Waiter() = default;
Waiter::Waiter(Waiter&&) noexcept = default;
Waiter& Waiter::operator=(Waiter&&) noexcept = default;

int Waiter::Open() {
  StartWinsock();
  fData->wake.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  return fData->wake.valid() ? 0 : static_cast<int>(::GetLastError());
}

int Waiter::Listen(const std::vector<Socket>& listening, int backlog) {
  fData->ready.clear();
  for (const Socket& s : listening) {
    // The event is set while a client waits to be accepted; the socket
    // becomes non-blocking, so an accept never waits.
    win32::UniqueHandle ready(::WSACreateEvent());
    if (::listen(ToSocket(s), backlog) != 0 || !ready.valid() ||
        ::WSAEventSelect(ToSocket(s), ready.get(), FD_ACCEPT) != 0) {
      return ::WSAGetLastError();
    }
    fData->ready.push_back(std::move(ready));
  }
  return 0;
}

Waiter::Outcome Waiter::Wait(const std::vector<Socket>&) {
  std::vector<HANDLE> watched{fData->wake.get()};
  for (const win32::UniqueHandle& ready : fData->ready) watched.push_back(ready.get());
  const DWORD result =
      ::WaitForMultipleObjects(static_cast<DWORD>(watched.size()), watched.data(), FALSE, INFINITE);
  if (result == WAIT_OBJECT_0) return Outcome::kWoken;
  if (result == WAIT_FAILED || result >= WAIT_OBJECT_0 + watched.size()) {
    fData->Pause();
    return Outcome::kFailed;
  }
  return Outcome::kReady;
}

// Looking at a listener's events clears its event; the next accept call
// sets it again while more clients wait.
bool Waiter::ClientWaits(const std::vector<Socket>& listening, std::size_t index) {
  WSANETWORKEVENTS events{};
  if (::WSAEnumNetworkEvents(ToSocket(listening[index]), fData->ready[index].get(), &events) != 0) return false;
  return (events.lNetworkEvents & FD_ACCEPT) != 0;
}

// Every event looked at has been cleared: the next Wait waits.
void Waiter::NoneReady() {}

Socket Waiter::AcceptFrom(const Socket& from) {
  Socket client(static_cast<NativeSocket>(::accept(ToSocket(from), nullptr, nullptr)));
  if (client.Valid()) {
    if (MakeBlocking(client)) return client;
    return Socket();  // closed as it goes
  }
  switch (::WSAGetLastError()) {
    case WSAEWOULDBLOCK:
    case WSAECONNRESET:  // a client that gave up before it was accepted
    case WSAEINTR:
    case WSAENETDOWN:
      break;
    default:
      // Out of sockets or memory (WSAEMFILE, WSAENOBUFS): wait for them
      // rather than spin on a listener that stays ready.
      fData->Pause();
      break;
  }
  return Socket();
}

void Waiter::Wake() {
  if (fData->wake.valid()) ::SetEvent(fData->wake.get());
}

}  // namespace socket_system

Socket ConnectTo(const ListenAddress& address, std::uint16_t port, int limitMs, int& error) {
  StartWinsock();
  sockaddr_storage peer;
  const int length = socket_system::SocketAddressOf(address, port, peer);
  Socket s(static_cast<NativeSocket>(::socket(peer.ss_family, SOCK_STREAM, IPPROTO_TCP)));
  if (!s.Valid()) {
    error = ::WSAGetLastError();
    return Socket();
  }
  // Without blocking, so that the wait for the peer is bounded; blocking
  // again once connected.
  const long nonBlockingCommand = static_cast<long>(FIONBIO);
  u_long nonBlocking = 1;
  ::ioctlsocket(ToSocket(s), nonBlockingCommand, &nonBlocking);
  error = ::connect(ToSocket(s), reinterpret_cast<const sockaddr*>(&peer), length) == 0 ? 0 : ::WSAGetLastError();
  if (error == WSAEWOULDBLOCK) {
    WSAPOLLFD watched{ToSocket(s), POLLWRNORM, 0};
    const int ready = ::WSAPoll(&watched, 1, limitMs);
    int failure = 0;
    int size = sizeof failure;
    if (ready == 0) {
      error = WSAETIMEDOUT;
    } else if (ready < 0) {
      error = ::WSAGetLastError();
    } else if (::getsockopt(ToSocket(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&failure), &size) != 0) {
      error = ::WSAGetLastError();
    } else {
      error = failure;
    }
  }
  u_long blocking = 0;
  if (error == 0 && ::ioctlsocket(ToSocket(s), nonBlockingCommand, &blocking) != 0) error = ::WSAGetLastError();
  if (error != 0) return Socket();
  return s;
}

std::string SocketErrorText(int code) {
  wchar_t* text = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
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
