#include "tools/ctl/ControlClient.h"

#include <algorithm>
#include <utility>

#include "tools/common/Net.h"

namespace ctl {

namespace {

using tools::net::Connection;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

milliseconds Left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? left : milliseconds(0);
}

struct Connected {
  Connection socket;
  Failure failure = Failure::None;
  std::string detail;
};

// Tries every address of the host in turn, as a resolver orders them.
Connected Connect(const std::string& host, std::uint16_t port, milliseconds timeout) {
  std::string error;
  const std::vector<tools::net::Endpoint> endpoints = tools::net::Resolve(host, port, error);
  if (endpoints.empty()) return {Connection(), Failure::Resolve, error};
  bool refusedEverywhere = true;
  for (const tools::net::Endpoint& endpoint : endpoints) {
    Connection connection;
    const tools::net::ConnectResult result = tools::net::ConnectTo(endpoint, timeout, connection, error);
    if (result == tools::net::ConnectResult::kConnected) return {std::move(connection), Failure::None, {}};
    // An address family this machine lacks says nothing about the server.
    if (result != tools::net::ConnectResult::kRefused) refusedEverywhere = false;
  }
  return {Connection(), refusedEverywhere ? Failure::Refused : Failure::Unreachable, error};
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
  const Connection& socket = connected.socket;
  // Four bytes always fit an empty send buffer, so one send takes them all:
  // the server must get them together to read them as one message.
  if (!tools::net::SendAll(socket, message.data(), message.size(), exchange.detail) ||
      !tools::net::ShutdownSend(socket, exchange.detail)) {
    exchange.failure = Failure::Io;
    return exchange;
  }
  const auto deadline = Clock::now() + answerTime;
  for (;;) {
    milliseconds wait = Left(deadline);
    if (!exchange.reply.empty()) wait = std::min(wait, quiet);
    if (tools::net::WaitReadable(socket, wait) <= 0) return exchange;
    char buffer[512];
    const long got = tools::net::Receive(socket, buffer, sizeof buffer);
    if (got > 0) {
      exchange.reply.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    // End of stream, or a reset from a server that ended (stop does that).
    exchange.ended = true;
    return exchange;
  }
}

bool KeepsConnection(const std::string& host, std::uint16_t port, milliseconds settle) {
  const Connected connected = Connect(host, port, kConnectTimeout);
  if (!connected.socket.valid()) return false;
  return tools::net::WaitReadable(connected.socket, settle) == 0;
}

BridgeState WaitUntilAccepting(const std::string& host, std::uint16_t port, milliseconds timeout,
                               const tools::StopSignal& stop) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (Connect(host, port, std::min(Left(deadline), milliseconds(1000))).socket.valid())
      return BridgeState::Accepting;
    if (Clock::now() >= deadline) return BridgeState::NotAccepting;
    if (stop.SleepFor(std::min(Left(deadline), milliseconds(100)))) return BridgeState::Interrupted;
  }
}

}  // namespace ctl
