#include "bridge/SerialLineControl.h"

#include <utility>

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
  const DeviceControlBlock current = Current();
  DeviceControlBlock dcb = current;
  SetLine(dcb, wanted);
  // A line that is already in force is not set again: a driver reprograms
  // the port for every change.
  if (LineOf(dcb) == LineOf(current) && dcb.StopBits == current.StopBits) return LineOf(current);
  static_cast<void>(fWriter.Drain(kDrainLimitMs));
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

// Each part is set on its own, and only when it changes: flow control by the
// line settings, DTR and RTS and the break by their own calls, which leave
// the port as it is.
telnet::ControlState TSerialLineControl::WriteControl(const telnet::ControlState& wanted) {
  const telnet::ControlState current = ReadControl();
  if (wanted.outboundFlow != current.outboundFlow || wanted.inboundFlow != current.inboundFlow) {
    DeviceControlBlock dcb = Current();
    SetControl(dcb, wanted);
    if (platform::SerialSetState(fHandle, dcb)) {
      fDtr = wanted.dtr;
      fRts = wanted.rts;
    }
  } else {
    if (wanted.dtr != current.dtr) SetControlLine(platform::ControlLine::kDtr, wanted.dtr, fDtr);
    // With the RTS handshake the driver drives RTS itself.
    if (wanted.rts != current.rts && wanted.inboundFlow != kInboundFlowHardware) {
      SetControlLine(platform::ControlLine::kRts, wanted.rts, fRts);
    }
  }
  if (wanted.breakOn != fBreakOn) {
    // What the client sent before the break goes out before it.
    if (wanted.breakOn) static_cast<void>(fWriter.Drain(kDrainLimitMs));
    if (platform::SerialSetBreak(fHandle, wanted.breakOn)) fBreakOn = wanted.breakOn;
  }
  return ReadControl();
}

// A device without modem lines keeps the wish, to answer with it.
void TSerialLineControl::SetControlLine(platform::ControlLine line, bool on, bool& wish) {
  if (platform::SerialSetControlLine(fHandle, line, on) ||
      platform::GetLastError() == platform::kErrorInvalidFunction) {
    wish = on;
  }
}

void TSerialLineControl::WriteData(const std::vector<std::uint8_t>& data) {
  fDump(data);
  fWriter.Put(data.data(), data.size());
}

void TSerialLineControl::Purge(bool fromDevice, bool toDevice) {
  if (!fromDevice && !toDevice) return;
  // Nothing queued or in the writer's hands may reach the driver after its
  // queue is flushed.
  if (toDevice) fWriter.Discard();
  std::lock_guard<std::mutex> guard(fReadLock);
  static_cast<void>(platform::SerialPurge(fHandle, fromDevice, toDevice));
}

std::optional<std::uint8_t> TSerialLineControl::ModemLines() {
  std::uint32_t lines = 0;
  if (platform::SerialModemStatus(fHandle, lines)) return static_cast<std::uint8_t>(lines & 0xF0u);
  if (platform::GetLastError() == platform::kErrorInvalidFunction) return kNoModemLines;
  return std::nullopt;
}

std::uint8_t TSerialLineControl::ModemChanges() {
  platform::ModemEventCounts counts;
  if (!platform::SerialModemEvents(fHandle, counts)) return 0;
  const std::optional<platform::ModemEventCounts> last = std::exchange(fLastModemEvents, counts);
  if (!last) return 0;  // the first look only sets the mark
  std::uint8_t changes = 0;
  if (counts.cts != last->cts) changes |= 0x01;
  if (counts.dsr != last->dsr) changes |= 0x02;
  if (counts.ring != last->ring) changes |= 0x04;
  if (counts.carrier != last->carrier) changes |= 0x08;
  return changes;
}

// The line's error counters are not read: a change of line state is never
// reported, whatever the mask.
std::uint8_t TSerialLineControl::LineEvents() { return 0; }

void TSerialLineControl::Restore(const DeviceControlBlock& dcb) {
  fWriter.End(kDrainLimitMs);
  static_cast<void>(platform::SerialSetState(fHandle, dcb));
  if (fBreakOn && platform::SerialSetBreak(fHandle, false)) fBreakOn = false;
  fDtr = platform::DcbControlMode(dcb.Flags, platform::kDcbDtrControlShift) == platform::kDcbControlOn;
  fRts = platform::DcbControlMode(dcb.Flags, platform::kDcbRtsControlShift) == platform::kDcbControlOn;
}
