#include "telnet/ComPortRequests.h"

#include "telnet/TelnetCodes.h"

namespace telnet {

namespace {

// The option's SET-CONTROL values.
constexpr std::uint8_t kAskOutboundFlow = 0;
constexpr std::uint8_t kOutboundFlowFirst = comport::kOutboundFlowNone;
constexpr std::uint8_t kOutboundFlowLast = comport::kOutboundFlowHardware;
constexpr std::uint8_t kAskBreak = 4;
constexpr std::uint8_t kBreakOn = 5;
constexpr std::uint8_t kBreakOff = 6;
constexpr std::uint8_t kAskDtr = 7;
constexpr std::uint8_t kDtrOn = 8;
constexpr std::uint8_t kDtrOff = 9;
constexpr std::uint8_t kAskRts = 10;
constexpr std::uint8_t kRtsOn = 11;
constexpr std::uint8_t kRtsOff = 12;
constexpr std::uint8_t kAskInboundFlow = 13;
constexpr std::uint8_t kInboundFlowFirst = comport::kInboundFlowNone;
constexpr std::uint8_t kInboundFlowLast = comport::kInboundFlowHardware;
constexpr std::uint8_t kInboundDtrFlow = 18;
// The data sizes, and the stop sizes longer than one bit.
constexpr std::uint8_t kDataSizeFirst = 5;
constexpr std::uint8_t kDataSizeLast = 8;
constexpr std::uint8_t kStopTwo = 2;
constexpr std::uint8_t kStopOneAndHalf = 3;

bool Within(std::uint8_t value, std::uint8_t first, std::uint8_t last) { return value >= first && value <= last; }

// A one-byte line field: `first`..`last` set it, anything else (0 included)
// only asks.
std::uint8_t LineFieldRequest(std::span<const std::uint8_t> payload, SerialControl& serial,
                              std::uint8_t LineState::*field, std::uint8_t first, std::uint8_t last) {
  LineState line = serial.ReadLine();
  if (payload.size() != 1) return line.*field;
  const std::uint8_t wanted = payload[0];
  if (wanted < first || wanted > last) return line.*field;
  line.*field = wanted;
  return serial.WriteLine(line).*field;
}

// One of the on/off lines (BREAK, DTR, RTS): `on`/`off` set it, `ask` and
// anything else ask; the answer is `on` or `off`.
std::uint8_t SwitchRequest(std::uint8_t wanted, SerialControl& serial, bool ControlState::*line, std::uint8_t on,
                           std::uint8_t off) {
  ControlState control = serial.ReadControl();
  if (wanted == on || wanted == off) {
    control.*line = wanted == on;
    control = serial.WriteControl(control);
  }
  return control.*line ? on : off;
}

// One of the flows: `first`..`last` set it, anything else asks.
std::uint8_t FlowRequest(std::uint8_t wanted, SerialControl& serial, std::uint8_t ControlState::*flow,
                         std::uint8_t first, std::uint8_t last) {
  ControlState control = serial.ReadControl();
  if (wanted >= first && wanted <= last) {
    control.*flow = wanted;
    control = serial.WriteControl(control);
  }
  return control.*flow;
}

// The outbound values are "outbound/both": a client that sets only these
// (as most do) means the one flow control of the line, so the inbound
// direction follows; 14 to 16 then set the inbound direction alone.
std::uint8_t OutboundFlowRequest(std::uint8_t wanted, SerialControl& serial) {
  ControlState control = serial.ReadControl();
  if (wanted >= kOutboundFlowFirst && wanted <= kOutboundFlowLast) {
    control.outboundFlow = wanted;
    control.inboundFlow = static_cast<std::uint8_t>(kInboundFlowFirst + (wanted - kOutboundFlowFirst));
    control = serial.WriteControl(control);
  }
  return control.outboundFlow;
}

}  // namespace

std::array<std::uint8_t, 4> BaudRateRequest(std::span<const std::uint8_t> payload, SerialControl& serial) {
  LineState line = serial.ReadLine();
  if (payload.size() == 4) {
    const std::uint32_t wanted = static_cast<std::uint32_t>(payload[0]) << 24 |
                                 static_cast<std::uint32_t>(payload[1]) << 16 |
                                 static_cast<std::uint32_t>(payload[2]) << 8 | payload[3];
    if (wanted != 0) {
      line.baudRate = wanted;
      line = serial.WriteLine(line);
    }
  }
  const std::uint32_t rate = line.baudRate;
  return {static_cast<std::uint8_t>(rate >> 24), static_cast<std::uint8_t>(rate >> 16),
          static_cast<std::uint8_t>(rate >> 8), static_cast<std::uint8_t>(rate)};
}

// A client sets the line one field at a time, the data size before the stop
// size (pyserial does), so a valid final line can pass through one that a
// UART cannot have: from 5 data bits and 1.5 stop bits to 8 and 2, or back.
// A data size refused beside a long stop is therefore tried once more with
// the long stop that goes with it (1.5 with 5 data bits, 2 otherwise); the
// stop size request that follows sets what the client wants, and is refused
// only if the whole line is one the device cannot have.
std::uint8_t DataSizeRequest(std::span<const std::uint8_t> payload, SerialControl& serial) {
  LineState line = serial.ReadLine();
  if (payload.size() != 1 || !Within(payload[0], kDataSizeFirst, kDataSizeLast)) return line.dataSize;
  line.dataSize = payload[0];
  const LineState taken = serial.WriteLine(line);
  if (taken.dataSize == line.dataSize || (line.stopSize != kStopTwo && line.stopSize != kStopOneAndHalf)) {
    return taken.dataSize;
  }
  line.stopSize = line.dataSize == kDataSizeFirst ? kStopOneAndHalf : kStopTwo;
  return serial.WriteLine(line).dataSize;
}

std::uint8_t ParityRequest(std::span<const std::uint8_t> payload, SerialControl& serial) {
  return LineFieldRequest(payload, serial, &LineState::parity, 1, 5);
}

std::uint8_t StopSizeRequest(std::span<const std::uint8_t> payload, SerialControl& serial) {
  return LineFieldRequest(payload, serial, &LineState::stopSize, 1, 3);
}

std::uint8_t ControlRequest(std::span<const std::uint8_t> payload, SerialControl& serial) {
  // A malformed request asks for the outbound flow, as value 0 does.
  const std::uint8_t wanted = payload.size() == 1 ? payload[0] : kAskOutboundFlow;
  if (Within(wanted, kAskBreak, kBreakOff))
    return SwitchRequest(wanted, serial, &ControlState::breakOn, kBreakOn, kBreakOff);
  if (Within(wanted, kAskDtr, kDtrOff)) return SwitchRequest(wanted, serial, &ControlState::dtr, kDtrOn, kDtrOff);
  if (Within(wanted, kAskRts, kRtsOff)) return SwitchRequest(wanted, serial, &ControlState::rts, kRtsOn, kRtsOff);
  if (Within(wanted, kAskInboundFlow, kInboundFlowLast) || wanted == kInboundDtrFlow) {
    return FlowRequest(wanted, serial, &ControlState::inboundFlow, kInboundFlowFirst, kInboundFlowLast);
  }
  return OutboundFlowRequest(wanted, serial);
}

}  // namespace telnet
