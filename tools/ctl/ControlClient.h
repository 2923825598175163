#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "tools/common/StopSignal.h"
#include "tools/ctl/ControlMessage.h"

// The network side of combridge-ctl: one TCP connection per control message.
namespace ctl {

enum class Failure {
  None,
  Resolve,      // the host name does not resolve
  Refused,      // nothing listens on the port
  Unreachable,  // no route, time-out, or another connect failure
  Io,           // the connection failed after it was made
};

struct Exchange {
  Failure failure = Failure::None;
  std::string detail;  // the system's text for the failure
  std::string reply;   // what the server sent back
  // The server ended the connection after our half-close, which it does only
  // once it has carried out the message. False when the answer time ran out.
  bool ended = false;
};

// Connects, sends the message and half-closes the connection; the server
// carries out the message, sends its reply if any, then finds the end of our
// stream and closes its side. Reads until then, or until `quiet` has passed
// without a byte once a reply has begun, or until `answerTime` has passed.
Exchange SendControlMessage(const std::string& host, std::uint16_t port, const ControlMessage& message,
                            std::chrono::milliseconds answerTime, std::chrono::milliseconds quiet);

// Whether a server accepts a connection on the port now and keeps it for
// `settle` without a word: a process that is ending may still complete a
// connection, but then resets it. The connection is closed again.
bool KeepsConnection(const std::string& host, std::uint16_t port, std::chrono::milliseconds settle);

enum class BridgeState { Accepting, NotAccepting, Interrupted };

// Tries, until the deadline, to connect to a bridge port. A bridge accepts
// only once its device is open, so a connection means the bridge serves
// clients. The trial connection is closed again at once; a client that
// connects right after it is served.
BridgeState WaitUntilAccepting(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
                               const tools::StopSignal& stop);

}  // namespace ctl
