// The telnet side of a bridge under arbitrary client bytes and arbitrary
// receive boundaries. ComPortServer::FromClient, exactly as the bridge calls
// it, must
// - decode the same stream the same way however it is cut into receives
//   (data for the device, replies, and what the device is told to do);
// - hand the device nothing but data: never more bytes than came in, every
//   byte unchanged when no 255 came in, and no line or control value that
//   the option does not define;
// - keep its replies proportionate to what the client sent;
// - give back exactly what EscapeData made of the same bytes.
// Poll runs between receives and must send only whole COM port messages.
//
// Input: the bytes of the stream are taken from the front of the input, the
// length of each receive (1 to 4096) from its back, and from the very end
// whether the device refuses like a pseudo-terminal.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "telnet/ComPortServer.h"
#include "telnet/TelnetCodes.h"
#include "tests/telnet/FakeSerialControl.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using telnet_test::FakeSerialControl;

constexpr std::size_t kReceiveCapacity = 4096;
// The most a request can draw: IAC SB COM-PORT-OPTION SIGNATURE IAC SE, six
// bytes, is answered with fifteen.
constexpr std::size_t kMaxReplyPerByte = 3;

void Fail(const char* what) {
  std::fprintf(stderr, "telnet stream fuzz: %s\n", what);
  std::abort();
}

struct Outcome {
  Bytes toDevice;
  Bytes toClient;
  telnet::LineState line;
  telnet::ControlState control;
  std::vector<std::pair<bool, bool>> purges;
  bool suspended = false;
};

// A notification Poll sends: IAC SB COM-PORT-OPTION 106 or 107, one value
// byte (doubled if 255), IAC SE; several may follow each other.
void CheckNotifications(const Bytes& sent) {
  std::size_t at = 0;
  while (at < sent.size()) {
    if (sent.size() - at < 7) Fail("a notification is cut short");
    if (sent[at] != telnet::kIac || sent[at + 1] != telnet::kSb || sent[at + 2] != telnet::kOptionComPort) {
      Fail("Poll sent something other than a COM port message");
    }
    const std::uint8_t code = sent[at + 3];
    if (code != 106 && code != 107) Fail("Poll sent other than a notification");
    std::size_t end = at + 5;
    if (sent[at + 4] == telnet::kIac) {
      if (sent[at + 5] != telnet::kIac) Fail("a 255 in a notification is not doubled");
      ++end;
    }
    if (end + 2 > sent.size() || sent[end] != telnet::kIac || sent[end + 1] != telnet::kSe) {
      Fail("a notification does not end with IAC SE");
    }
    at = end + 2;
  }
}

Outcome Run(const std::vector<Bytes>& receives, bool pseudoTerminal, bool poll) {
  FakeSerialControl serial(pseudoTerminal);
  telnet::ComPortServer server(serial);
  Outcome out;
  server.Greeting();
  const auto restingLines = serial.modemLines;
  const auto restingEvents = serial.lineEvents;
  for (const Bytes& receive : receives) {
    server.FromClient(receive.data(), receive.size(), out.toDevice, out.toClient);
    if (!poll) continue;
    // Lines and events that move with the stream, so that every path of
    // the notifications is taken; back at rest before the next receive,
    // since a client's modem-state poll is rightly answered with the lines
    // of the moment, which the whole stream's run never moves.
    serial.modemLines = receive[0] & 0xF0;
    serial.lineEvents = receive.back();
    Bytes sent;
    server.Poll(sent);
    CheckNotifications(sent);
    serial.modemLines = restingLines;
    serial.lineEvents = restingEvents;
  }
  if (serial.outOfRange) Fail("a value the option does not define reached the device");
  // What was handed on ahead of requests went first.
  out.toDevice.insert(out.toDevice.begin(), serial.handedOn.begin(), serial.handedOn.end());
  out.line = serial.line;
  out.control = serial.control;
  out.purges = serial.purges;
  out.suspended = server.Suspended();
  return out;
}

void CheckSplitsAgree(const std::vector<Bytes>& receives, const Bytes& stream, bool pseudoTerminal) {
  const Outcome split = Run(receives, pseudoTerminal, true);
  const Outcome whole = Run({stream}, pseudoTerminal, false);
  if (split.toDevice != whole.toDevice) Fail("device data depends on the receive boundaries");
  if (split.toClient != whole.toClient) Fail("replies depend on the receive boundaries");
  if (!(split.line == whole.line) || !(split.control == whole.control) || split.purges != whole.purges ||
      split.suspended != whole.suspended) {
    Fail("the device's state depends on the receive boundaries");
  }
  if (whole.toDevice.size() > stream.size()) Fail("more bytes for the device than came in");
  if (std::find(stream.begin(), stream.end(), telnet::kIac) == stream.end() && whole.toDevice != stream) {
    Fail("a stream without commands did not pass unchanged");
  }
  if (whole.toClient.size() > kMaxReplyPerByte * stream.size()) Fail("replies out of proportion");
}

// The stream taken as data: escaped, cut where the receives were cut, and
// decoded again, it must come back whole and draw no reply.
void CheckEscapedRoundTrip(const std::vector<Bytes>& receives, const Bytes& stream) {
  Bytes wire;
  telnet::ComPortServer::EscapeData(stream.data(), stream.size(), wire);
  FakeSerialControl serial;
  telnet::ComPortServer server(serial);
  Bytes toDevice;
  Bytes toClient;
  std::size_t at = 0;
  for (std::size_t i = 0; at < wire.size(); ++i) {
    const std::size_t length = std::min(receives[i % receives.size()].size(), wire.size() - at);
    server.FromClient(wire.data() + at, length, toDevice, toClient);
    at += length;
  }
  if (toDevice != stream) Fail("escaped data did not come back unchanged");
  if (!toClient.empty()) Fail("escaped data drew a reply");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool pseudoTerminal = input.ConsumeBool();
  std::vector<Bytes> receives;
  Bytes stream;
  while (input.remaining_bytes() > 0) {
    const auto length = input.ConsumeIntegralInRange<std::size_t>(1, kReceiveCapacity);
    Bytes receive = input.ConsumeBytes<std::uint8_t>(length);
    if (receive.empty()) break;
    stream.insert(stream.end(), receive.begin(), receive.end());
    receives.push_back(std::move(receive));
  }
  if (receives.empty()) return 0;
  CheckSplitsAgree(receives, stream, pseudoTerminal);
  CheckEscapedRoundTrip(receives, stream);
  return 0;
}
