#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace telnet {

// The line as the COM port option speaks of it, in the option's own values:
// data size 5 to 8; parity 1 none, 2 odd, 3 even, 4 mark, 5 space; stop size
// 1 one, 2 two, 3 one and a half.
struct LineState {
  std::uint32_t baudRate = 0;
  std::uint8_t dataSize = 8;
  std::uint8_t parity = 1;
  std::uint8_t stopSize = 1;
  bool operator==(const LineState&) const = default;
};

// Flow control and the control lines, in the option's values: outbound flow
// 1 none, 2 XON/XOFF, 3 hardware (CTS); inbound flow 14 none, 15 XON/XOFF,
// 16 hardware (RTS).
struct ControlState {
  std::uint8_t outboundFlow = 1;
  std::uint8_t inboundFlow = 14;
  bool breakOn = false;
  bool dtr = false;
  bool rts = false;
  bool operator==(const ControlState&) const = default;
};

// What the COM port option needs of the serial device behind a bridge.
// Every Write changes the device at once and answers the state in force
// afterwards, read back from the device, so a change that the device
// refuses shows in the answer. Called from the connection's thread and, for
// ModemLines, ModemChanges and LineEvents, from the bridge's worker thread
// (ModemLines from both).
class SerialControl {
 public:
  virtual ~SerialControl() = default;
  virtual LineState ReadLine() = 0;
  virtual LineState WriteLine(const LineState& wanted) = 0;
  virtual ControlState ReadControl() = 0;
  virtual ControlState WriteControl(const ControlState& wanted) = 0;
  // Discards data waiting in the device: what it received and the bridge has
  // not yet read (fromDevice), what it was given and has not yet sent
  // (toDevice).
  virtual void Purge(bool fromDevice, bool toDevice) = 0;
  // Hands data that the client sent before a request to the device before
  // the request is carried out, so that it leaves on the line it was sent
  // for. Connection thread.
  virtual void WriteData(const std::vector<std::uint8_t>& data) = 0;
  // CTS, DSR, RI and CD in the upper half of the option's modem state (0x10
  // CTS, 0x20 DSR, 0x40 RI, 0x80 CD); empty for a device without modem lines.
  virtual std::optional<std::uint8_t> ModemLines() = 0;
  // The lines that changed since the last call, as the device counted them,
  // in the lower half of the option's modem state (0x01 CTS, 0x02 DSR, 0x04
  // a ring, 0x08 CD): a change that came and went between two looks at
  // ModemLines shows only here. 0 where the device cannot count. Worker
  // thread only.
  virtual std::uint8_t ModemChanges() = 0;
  // Line events seen since the last call, in the option's line state bits
  // (0x02 overrun, 0x04 parity error, 0x08 framing error, 0x10 break); 0 when
  // there were none or the device cannot tell.
  virtual std::uint8_t LineEvents() = 0;
};

}  // namespace telnet
