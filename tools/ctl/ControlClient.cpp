#include "tools/ctl/ControlClient.h"

#include <algorithm>
#include <thread>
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

// A bridge serves one client at a time and turns away anyone who comes while
// its slot is taken. Ending the trial connection and waiting until the
// bridge has shut its side (it leaves the slot right after) keeps the user's
// own client, which may connect a moment later, from being turned away.
void ReleaseBridgeSlot(const Connection& connection) {
  std::string ignored;
  tools::net::ShutdownSend(connection, ignored);
  const auto deadline = Clock::now() + milliseconds(1000);
  char discard[512];
  for (;;) {
    if (tools::net::WaitReadable(connection, Left(deadline)) <= 0) return;
    if (tools::net::Receive(connection, discard, sizeof discard) <= 0) break;
  }
  std::this_thread::sleep_for(milliseconds(20));
}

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
                               milliseconds settle, const tools::StopSignal& stop) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    Connected connected = Connect(host, port, std::min(Left(deadline), milliseconds(1000)));
    if (connected.socket.valid()) {
      char byte;
      if (tools::net::WaitReadable(connected.socket, settle) == 0 ||
          tools::net::Receive(connected.socket, &byte, 1, /*peek=*/true) > 0) {
        ReleaseBridgeSlot(connected.socket);
        return BridgeState::Accepting;
      }
    }
    if (Clock::now() >= deadline) return BridgeState::NotAccepting;
    if (stop.SleepFor(std::min(Left(deadline), milliseconds(100)))) return BridgeState::Interrupted;
  }
}

}  // namespace ctl
