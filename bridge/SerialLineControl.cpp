#include "bridge/SerialLineControl.h"

#include "telnet/TelnetCodes.h"

namespace {

using platform::DeviceControlBlock;

// The option's parity values are the block's plus one; its stop sizes are
// 1 one, 2 two, 3 one and a half, where the block has 0, 2 and 1.
constexpr std::uint8_t kOptionParityOffset = 1;
constexpr std::uint8_t kOptionStopOne = 1;
constexpr std::uint8_t kOptionStopTwo = 2;
constexpr std::uint8_t kOptionStopOneAndHalf = 3;
constexpr std::uint8_t kBlockStopOne = 0;
constexpr std::uint8_t kBlockStopOneAndHalf = 1;
constexpr std::uint8_t kBlockStopTwo = 2;
// A stop size the option does not know: the block gets a value that no
// device takes, so the request is refused and answered with what is in force.
constexpr std::uint8_t kBlockStopUnknown = 0xFF;

using telnet::comport::kInboundFlowHardware;
using telnet::comport::kInboundFlowNone;
using telnet::comport::kInboundFlowXonXoff;
using telnet::comport::kOutboundFlowHardware;
using telnet::comport::kOutboundFlowNone;
using telnet::comport::kOutboundFlowXonXoff;

}  // namespace

telnet::LineState LineOf(const DeviceControlBlock& dcb) {
  telnet::LineState line;
  line.baudRate = dcb.BaudRate;
  line.dataSize = dcb.ByteSize;
  line.parity = static_cast<std::uint8_t>(dcb.Parity + kOptionParityOffset);
  switch (dcb.StopBits) {
    case kBlockStopOneAndHalf:
      line.stopSize = kOptionStopOneAndHalf;
      break;
    case kBlockStopTwo:
      line.stopSize = kOptionStopTwo;
      break;
    default:
      line.stopSize = kOptionStopOne;
      break;
  }
  return line;
}

void SetLine(DeviceControlBlock& dcb, const telnet::LineState& line) {
  dcb.BaudRate = line.baudRate;
  dcb.ByteSize = line.dataSize;
  // Parity 0 or beyond 255 cannot come from the option; any value the block
  // does not know is refused by the device.
  dcb.Parity = static_cast<std::uint8_t>(line.parity - kOptionParityOffset);
  switch (line.stopSize) {
    case kOptionStopOne:
      dcb.StopBits = kBlockStopOne;
      break;
    case kOptionStopTwo:
      dcb.StopBits = kBlockStopTwo;
      break;
    case kOptionStopOneAndHalf:
      dcb.StopBits = kBlockStopOneAndHalf;
      break;
    default:
      dcb.StopBits = kBlockStopUnknown;
      break;
  }
}

telnet::ControlState ControlOf(const DeviceControlBlock& dcb) {
  telnet::ControlState control;
  if ((dcb.Flags & platform::kDcbOutxCtsFlow) != 0) {
    control.outboundFlow = kOutboundFlowHardware;
  } else if ((dcb.Flags & platform::kDcbOutX) != 0) {
    control.outboundFlow = kOutboundFlowXonXoff;
  } else {
    control.outboundFlow = kOutboundFlowNone;
  }
  const std::uint32_t rts = platform::DcbControlMode(dcb.Flags, platform::kDcbRtsControlShift);
  if (rts == platform::kDcbControlHandshake) {
    control.inboundFlow = kInboundFlowHardware;
  } else if ((dcb.Flags & platform::kDcbInX) != 0) {
    control.inboundFlow = kInboundFlowXonXoff;
  } else {
    control.inboundFlow = kInboundFlowNone;
  }
  control.dtr = platform::DcbControlMode(dcb.Flags, platform::kDcbDtrControlShift) == platform::kDcbControlOn;
  control.rts = rts == platform::kDcbControlOn || rts == platform::kDcbControlHandshake;
  return control;
}

void SetControl(DeviceControlBlock& dcb, const telnet::ControlState& control) {
  std::uint32_t flags = dcb.Flags & ~(platform::kDcbOutxCtsFlow | platform::kDcbOutX | platform::kDcbInX);
  if (control.outboundFlow == kOutboundFlowHardware) flags |= platform::kDcbOutxCtsFlow;
  if (control.outboundFlow == kOutboundFlowXonXoff) flags |= platform::kDcbOutX;
  if (control.inboundFlow == kInboundFlowXonXoff) flags |= platform::kDcbInX;
  const std::uint32_t dtr = control.dtr ? platform::kDcbControlOn : platform::kDcbControlOff;
  std::uint32_t rts = control.rts ? platform::kDcbControlOn : platform::kDcbControlOff;
  // With RTS handshake the driver raises and drops RTS itself.
  if (control.inboundFlow == kInboundFlowHardware) rts = platform::kDcbControlHandshake;
  flags = platform::WithDcbControlMode(flags, platform::kDcbDtrControlShift, dtr);
  flags = platform::WithDcbControlMode(flags, platform::kDcbRtsControlShift, rts);
  dcb.Flags = flags;
}

DeviceControlBlock TSerialLineControl::Current() {
  DeviceControlBlock dcb;
  // A device that cannot be read leaves a default block: the answer then
  // says 8N1 at rate 0 rather than anything asked for.
  if (!platform::SerialGetState(fHandle, dcb)) dcb.BaudRate = 0;
  return dcb;
}

telnet::LineState TSerialLineControl::ReadLine() { return LineOf(Current()); }

telnet::LineState TSerialLineControl::WriteLine(const telnet::LineState& wanted) {
  DeviceControlBlock dcb = Current();
  SetLine(dcb, wanted);
  // A refusal leaves the line as it was; the read-back below shows it.
  static_cast<void>(platform::SerialSetState(fHandle, dcb));
  return ReadLine();
}

telnet::ControlState TSerialLineControl::ReadControl() {
  telnet::ControlState control = ControlOf(Current());
  control.breakOn = fBreakOn;
  std::uint32_t lines = 0;
  if (!platform::SerialModemStatus(fHandle, lines)) {
    control.dtr = fDtr;
    control.rts = fRts;
  }
  return control;
}

telnet::ControlState TSerialLineControl::WriteControl(const telnet::ControlState& wanted) {
  DeviceControlBlock dcb = Current();
  SetControl(dcb, wanted);
  if (platform::SerialSetState(fHandle, dcb)) {
    fDtr = wanted.dtr;
    fRts = wanted.rts;
  }
  if (wanted.breakOn != fBreakOn && platform::SerialSetBreak(fHandle, wanted.breakOn)) {
    fBreakOn = wanted.breakOn;
  }
  return ReadControl();
}

void TSerialLineControl::Purge(bool fromDevice, bool toDevice) {
  if (!fromDevice && !toDevice) return;
  static_cast<void>(platform::SerialPurge(fHandle, fromDevice, toDevice));
}

std::optional<std::uint8_t> TSerialLineControl::ModemLines() {
  std::uint32_t lines = 0;
  if (!platform::SerialModemStatus(fHandle, lines)) return std::nullopt;
  return static_cast<std::uint8_t>(lines & 0xF0u);
}

// The line's error counters are not read: a change of line state is never
// reported, whatever the mask.
std::uint8_t TSerialLineControl::LineEvents() { return 0; }

void TSerialLineControl::Restore(const DeviceControlBlock& dcb) {
  static_cast<void>(platform::SerialSetState(fHandle, dcb));
  if (fBreakOn && platform::SerialSetBreak(fHandle, false)) fBreakOn = false;
  fDtr = platform::DcbControlMode(dcb.Flags, platform::kDcbDtrControlShift) == platform::kDcbControlOn;
  fRts = platform::DcbControlMode(dcb.Flags, platform::kDcbRtsControlShift) == platform::kDcbControlOn;
}
