#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The few TCP client calls of the users' tools, on POSIX sockets or Winsock
// (tools/common/posix, tools/common/win32).
namespace tools::net {

// A connected TCP socket, closed when the object goes; move-only.
class Connection {
 public:
  Connection() = default;
  explicit Connection(std::intptr_t handle) : fHandle(handle) {}
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool valid() const { return fHandle != -1; }
  std::intptr_t get() const { return fHandle; }

 private:
  std::intptr_t fHandle = -1;
};

// One address of a host, as the resolver gives it (opaque bytes).
struct Endpoint {
  int family = 0;
  std::vector<unsigned char> address;
};

// The addresses of host:port in the resolver's order; empty with `error`
// set when the name does not resolve.
std::vector<Endpoint> Resolve(const std::string& host, std::uint16_t port, std::string& error);

enum class ConnectResult {
  kConnected,
  kRefused,      // nothing listens there, or this machine lacks the address family
  kUnreachable,  // no route, the time ran out, or another failure
};

// One connect with a time limit; `error` is the system's text on failure.
ConnectResult ConnectTo(const Endpoint& endpoint, std::chrono::milliseconds timeout, Connection& connection,
                        std::string& error);

// Each answers false and sets `error` to the system's text on failure.
bool SendAll(const Connection& connection, const void* data, std::size_t size, std::string& error);
bool ShutdownSend(const Connection& connection, std::string& error);

// 1 when bytes or the end of the stream can be read, 0 when the time ran
// out, -1 on failure.
int WaitReadable(const Connection& connection, std::chrono::milliseconds timeout);

// One receive: the count, 0 at the end of the stream (or a reset), -1 on
// failure. A peek leaves the bytes for the next receive.
long Receive(const Connection& connection, char* buffer, std::size_t size, bool peek = false);

}  // namespace tools::net
