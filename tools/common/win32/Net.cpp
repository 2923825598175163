#include "tools/common/Net.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <utility>

namespace tools::net {

namespace {

// FIONBIO is a bit pattern with the top bit set that the header spells
// unsigned; ioctlsocket takes the same bits as a long.
constexpr long kNonBlockingCommand = static_cast<long>(FIONBIO);

SOCKET Socket(const Connection& connection) { return static_cast<SOCKET>(connection.get()); }

// Winsock is started once and never stopped: the tool ends with it.
void StartWinsock() {
  static const int started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  static_cast<void>(started);
}

std::string ErrorText(int code) {
  char* text = nullptr;
  const DWORD length =
      ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length > 0 && text != nullptr ? std::string(text, length) : "error " + std::to_string(code);
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}

// Waits for a non-blocking connect to end: 0 once connected, else the
// error code (WSAETIMEDOUT when the time ran out). select, not WSAPoll:
// WSAPoll does not report a failed connect on Windows 10 before 2004, while
// select puts it in the except set.
int AwaitConnect(SOCKET s, std::chrono::milliseconds timeout) {
  fd_set connected;
  fd_set failed;
  FD_ZERO(&connected);
  FD_ZERO(&failed);
  FD_SET(s, &connected);
  FD_SET(s, &failed);
  const auto ms = timeout.count();
  timeval limit{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000 * 1000)};
  const int ready = ::select(0, nullptr, &connected, &failed, &limit);
  if (ready == 0) return WSAETIMEDOUT;
  if (ready == SOCKET_ERROR) return ::WSAGetLastError();
  int code = 0;
  int size = sizeof code;
  ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &size);
  // In the except set the connect has failed, even without a code to say why.
  if (code == 0 && FD_ISSET(s, &failed)) code = WSAECONNREFUSED;
  return code;
}

}  // namespace

Connection::~Connection() {
  if (valid()) ::closesocket(static_cast<SOCKET>(fHandle));
}

Connection::Connection(Connection&& other) noexcept : fHandle(std::exchange(other.fHandle, -1)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (valid()) ::closesocket(static_cast<SOCKET>(fHandle));
    fHandle = std::exchange(other.fHandle, -1);
  }
  return *this;
}

std::vector<Endpoint> Resolve(const std::string& host, std::uint16_t port, std::string& error) {
  StartWinsock();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); status != 0) {
    error = ErrorText(status);
    return {};
  }
  std::vector<Endpoint> endpoints;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(a->ai_addr);
    endpoints.push_back({a->ai_family, std::vector<unsigned char>(bytes, bytes + a->ai_addrlen)});
  }
  ::freeaddrinfo(found);
  return endpoints;
}

ConnectResult ConnectTo(const Endpoint& endpoint, std::chrono::milliseconds timeout, Connection& connection,
                        std::string& error) {
  StartWinsock();
  Connection candidate(static_cast<std::intptr_t>(::WSASocketW(
      endpoint.family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)));
  int code = 0;
  if (!candidate.valid()) {
    code = ::WSAGetLastError();
  } else {
    u_long nonBlocking = 1;
    ::ioctlsocket(Socket(candidate), kNonBlockingCommand, &nonBlocking);
    if (::connect(Socket(candidate), reinterpret_cast<const sockaddr*>(endpoint.address.data()),
                  static_cast<int>(endpoint.address.size())) != 0) {
      code = ::WSAGetLastError();
      if (code == WSAEWOULDBLOCK) code = AwaitConnect(Socket(candidate), timeout);
    }
  }
  if (code == 0) {
    u_long blocking = 0;
    ::ioctlsocket(Socket(candidate), kNonBlockingCommand, &blocking);
    connection = std::move(candidate);
    return ConnectResult::kConnected;
  }
  error = ErrorText(code);
  return code == WSAECONNREFUSED || code == WSAEADDRNOTAVAIL || code == WSAEAFNOSUPPORT
             ? ConnectResult::kRefused
             : ConnectResult::kUnreachable;
}

bool SendAll(const Connection& connection, const void* data, std::size_t size, std::string& error) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const int sent = ::send(Socket(connection), bytes, static_cast<int>(size), 0);
    if (sent == SOCKET_ERROR) {
      error = ErrorText(::WSAGetLastError());
      return false;
    }
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool ShutdownSend(const Connection& connection, std::string& error) {
  if (::shutdown(Socket(connection), SD_SEND) == 0) return true;
  error = ErrorText(::WSAGetLastError());
  return false;
}

int WaitReadable(const Connection& connection, std::chrono::milliseconds timeout) {
  WSAPOLLFD readable{Socket(connection), POLLIN, 0};
  const int ready = ::WSAPoll(&readable, 1, static_cast<INT>(timeout.count()));
  return ready > 0 ? 1 : ready;
}

long Receive(const Connection& connection, char* buffer, std::size_t size, bool peek) {
  const int got = ::recv(Socket(connection), buffer, static_cast<int>(size), peek ? MSG_PEEK : 0);
  if (got == SOCKET_ERROR) return ::WSAGetLastError() == WSAECONNRESET ? 0 : -1;
  return got;
}

}  // namespace tools::net
