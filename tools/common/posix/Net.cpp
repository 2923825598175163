#include "tools/common/Net.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace tools::net {

namespace {

int Fd(const Connection& connection) { return static_cast<int>(connection.get()); }

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

}  // namespace

Connection::~Connection() {
  if (valid()) ::close(static_cast<int>(fHandle));
}

Connection::Connection(Connection&& other) noexcept : fHandle(std::exchange(other.fHandle, -1)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (valid()) ::close(static_cast<int>(fHandle));
    fHandle = std::exchange(other.fHandle, -1);
  }
  return *this;
}

std::vector<Endpoint> Resolve(const std::string& host, std::uint16_t port, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); status != 0) {
    error = ::gai_strerror(status);
    return {};
  }
  const std::unique_ptr<addrinfo, AddrInfoDeleter> addresses(found);
  std::vector<Endpoint> endpoints;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(a->ai_addr);
    endpoints.push_back({a->ai_family, std::vector<unsigned char>(bytes, bytes + a->ai_addrlen)});
  }
  return endpoints;
}

ConnectResult ConnectTo(const Endpoint& endpoint, std::chrono::milliseconds timeout, Connection& connection,
                        std::string& error) {
  Connection fd(::socket(endpoint.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  int code = 0;
  if (!fd.valid()) {
    code = errno;
  } else if (::connect(Fd(fd), reinterpret_cast<const sockaddr*>(endpoint.address.data()),
                       static_cast<socklen_t>(endpoint.address.size())) != 0) {
    code = errno;
    if (code == EINPROGRESS) {
      pollfd writable{Fd(fd), POLLOUT, 0};
      const int ready = ::poll(&writable, 1, static_cast<int>(timeout.count()));
      code = ready == 0 ? ETIMEDOUT : ready < 0 ? errno : 0;
      if (ready > 0) {
        socklen_t size = sizeof code;
        ::getsockopt(Fd(fd), SOL_SOCKET, SO_ERROR, &code, &size);
      }
    }
  }
  if (code == 0) {
    connection = std::move(fd);
    return ConnectResult::kConnected;
  }
  error = std::strerror(code);
  return code == ECONNREFUSED || code == EADDRNOTAVAIL || code == EAFNOSUPPORT ? ConnectResult::kRefused
                                                                               : ConnectResult::kUnreachable;
}

bool SendAll(const Connection& connection, const void* data, std::size_t size, std::string& error) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t sent = ::send(Fd(connection), bytes, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) {
      error = std::strerror(errno);
      return false;
    }
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool ShutdownSend(const Connection& connection, std::string& error) {
  if (::shutdown(Fd(connection), SHUT_WR) == 0) return true;
  error = std::strerror(errno);
  return false;
}

int WaitReadable(const Connection& connection, std::chrono::milliseconds timeout) {
  for (;;) {
    pollfd readable{Fd(connection), POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(timeout.count()));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 ? 1 : ready;
  }
}

long Receive(const Connection& connection, char* buffer, std::size_t size, bool peek) {
  for (;;) {
    const ssize_t got = ::recv(Fd(connection), buffer, size, peek ? MSG_PEEK : 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == ECONNRESET) return 0;
    return static_cast<long>(got);
  }
}

}  // namespace tools::net
