#include "serial/SComm.h"

#include <utility>

#include "platform/LastError.h"
#include "serial/PortSettings.h"

namespace {

constexpr std::uint32_t kBaudRates[] = {110,   300,   600,   1200,  2400,   4800,  9600,
                                        14400, 19200, 38400, 57600, 115200, 256000};

// Binary, parity check, TX continues on XOFF; DTR and RTS disabled, no
// handshake of any kind: the word for fcNone with DTR and RTS off.
constexpr std::uint32_t kFlagsWord = 0x83;
constexpr std::uint32_t kHardwareFlow =
    platform::kDcbOutxCtsFlow | (platform::kDcbControlHandshake << platform::kDcbRtsControlShift);
constexpr std::uint32_t kSoftwareFlow = platform::kDcbOutX | platform::kDcbInX;
constexpr std::uint32_t kDtrOn = platform::kDcbControlOn << platform::kDcbDtrControlShift;
constexpr std::uint32_t kRtsOn = platform::kDcbControlOn << platform::kDcbRtsControlShift;
constexpr std::uint32_t kDtrRtsControl =
    (3u << platform::kDcbDtrControlShift) | (3u << platform::kDcbRtsControlShift);

// The driver's input and output queue sizes asked for.
constexpr std::uint32_t kQueueSize = 1200;

bool IsOpen(const TComm& comm) { return comm.cId != kInvalidCommHandle; }

// Puts the line that was in force before a refused change back. Nothing is
// left to do if that fails too.
void Restore(const TComm& comm, const TCommDcb& previous) {
  static_cast<void>(platform::SerialSetState(comm.cId, previous));
}

// Hands the record's settings to the driver on top of the line the device
// holds now (comm.DCB, just read), reads the line back and compares. See
// CommOpen in SComm.h for what a refusal leaves.
bool ApplyAndReadBack(TComm& comm) {
  const TCommDcb previous = comm.DCB;
  CommApplySettings(comm);
  const bool taken = platform::SerialSetState(comm.cId, comm.DCB);
  const std::uint32_t driverError = taken ? platform::kErrorSuccess : platform::GetLastError();
  TCommDcb inForce;
  if (!platform::SerialGetState(comm.cId, inForce)) return false;
  comm.RateSet = inForce.BaudRate;
  comm.Refused = taken ? CompareLine(comm.DCB, inForce).Refused : NameRefusedSetting(comm.DCB, inForce);
  if (taken && comm.Refused.Key.empty()) return true;
  // Also after the driver's own refusal: one may have applied part of the
  // settings before it refused the rest (Wine's sets the rate, then fails
  // on a frame that a pseudo-terminal cannot hold).
  Restore(comm, previous);
  platform::SetLastError(taken ? platform::kErrorInvalidParameter : driverError);
  return false;
}

// For the operations that need an open port: a closed record fails them as
// an invalid handle.
bool RequireOpen(const TComm& comm) {
  if (IsOpen(comm)) return true;
  platform::SetLastError(platform::kErrorInvalidHandle);
  return false;
}

// The control mode of one line (DTR or RTS) on a device that cannot report
// its modem lines: as asked, unless a handshake drives the line.
std::uint32_t UnreportedLine(std::uint32_t reported, std::uint32_t asked, unsigned shift) {
  const std::uint32_t reportedMode = (reported >> shift) & 3u;
  const std::uint32_t askedMode = (asked >> shift) & 3u;
  const bool handshake =
      reportedMode == platform::kDcbControlHandshake || askedMode == platform::kDcbControlHandshake;
  return (handshake ? reportedMode : askedMode) << shift;
}

void ForgetReadBack(TComm& comm) {
  comm.RateSet = 0;
  comm.Refused = TRefusedSetting{};
}

}  // namespace

void CommSetup(TComm& comm, std::int32_t port, TBaudRate baudRate) {
  comm.CommPort = port;
  comm.BaudRate = baudRate;
  comm.ParityBits = pbNone;
  comm.DataBits = dbEight;
  comm.StopBits = sbOne;
  comm.cId = kInvalidCommHandle;
  comm.FlowControl = fcNone;
  comm.Rate = 0;
  comm.Dtr = false;
  comm.Rts = false;
}

void CommSetup(TComm& comm, std::int32_t port, const TPortSettings& settings) {
  CommSetup(comm, port, br256000);
  comm.Rate = settings.BaudRate;
  comm.ParityBits = settings.ParityBits;
  comm.DataBits = settings.DataBits;
  comm.StopBits = settings.StopBits;
  comm.FlowControl = settings.FlowControl;
  comm.Dtr = settings.Dtr;
  comm.Rts = settings.Rts;
}

// The whole word is replaced: whatever handshake, line control or abort flag
// the driver held before goes.
void CommSetFlowControl(TComm& comm) {
  std::uint32_t flags = kFlagsWord;
  switch (comm.FlowControl) {
    case fcRTSCTS:
      flags |= kHardwareFlow;
      break;
    case fcXONXOFF:
      flags |= kSoftwareFlow;
      break;
    case fcNone:
      break;
  }
  if (comm.Dtr) flags |= kDtrOn;
  // The handshake drives RTS itself.
  if (comm.Rts && comm.FlowControl != fcRTSCTS) flags |= kRtsOn;
  comm.DCB.Flags = flags;
}

void CommSetBaudRate(TComm& comm) {
  if (comm.Rate != 0) {
    comm.DCB.BaudRate = comm.Rate;
    return;
  }
  const auto index = static_cast<std::size_t>(comm.BaudRate);
  comm.DCB.BaudRate = index < std::size(kBaudRates) ? kBaudRates[index] : 0;
}

void CommSetParity(TComm& comm) { comm.DCB.Parity = static_cast<std::uint8_t>(comm.ParityBits); }

void CommSetDataBits(TComm& comm) { comm.DCB.ByteSize = static_cast<std::uint8_t>(comm.DataBits + 4); }

void CommSetStopBits(TComm& comm) { comm.DCB.StopBits = static_cast<std::uint8_t>(comm.StopBits); }

void CommApplySettings(TComm& comm) {
  CommSetFlowControl(comm);
  CommSetBaudRate(comm);
  CommSetParity(comm);
  CommSetDataBits(comm);
  CommSetStopBits(comm);
}

bool CommOpen(PTComm comm) {
  CommClose(comm);
  CommSetError(*comm, std::string());
  ForgetReadBack(*comm);
  comm->cId = platform::SerialOpen(comm->CommPort);
  if (comm->cId == kInvalidCommHandle) {
    // Port discovery reads the last error after this: nothing here may touch it.
    CommSetError(*comm, CommOpenErrorText(comm->cId));
    return false;
  }
  if (!platform::SerialGetState(comm->cId, comm->DCB)) return false;
  if (!ApplyAndReadBack(*comm)) return false;
  // The answer is ignored: the driver works with queues of its own size.
  static_cast<void>(platform::SerialSetupQueues(comm->cId, kQueueSize, kQueueSize));
  return true;
}

bool CommChangeSettings(PTComm comm) {
  ForgetReadBack(*comm);
  if (!RequireOpen(*comm)) return false;
  // The members that the settings do not speak of keep what the driver holds.
  if (!platform::SerialGetState(comm->cId, comm->DCB)) return false;
  return ApplyAndReadBack(*comm);
}

bool CommReadLine(PTComm comm, TCommDcb& inForce) {
  if (!RequireOpen(*comm)) return false;
  if (!platform::SerialGetState(comm->cId, inForce)) return false;
  std::uint32_t modemLines = 0;
  if (!platform::SerialModemStatus(comm->cId, modemLines) &&
      platform::GetLastError() == platform::kErrorInvalidFunction) {
    inForce.Flags = (inForce.Flags & ~kDtrRtsControl) |
                    UnreportedLine(inForce.Flags, comm->DCB.Flags, platform::kDcbDtrControlShift) |
                    UnreportedLine(inForce.Flags, comm->DCB.Flags, platform::kDcbRtsControlShift);
  }
  return true;
}

bool CommSetBreak(PTComm comm, bool on) {
  if (!RequireOpen(*comm)) return false;
  return platform::SerialSetBreak(comm->cId, on);
}

bool CommPurge(PTComm comm, bool input, bool output) {
  if (!RequireOpen(*comm)) return false;
  return platform::SerialPurge(comm->cId, input, output);
}

bool CommModemStatus(PTComm comm, std::uint32_t& status) {
  status = 0;
  if (!RequireOpen(*comm)) return false;
  return platform::SerialModemStatus(comm->cId, status);
}

void CommClose(PTComm comm) {
  if (!IsOpen(*comm)) return;
  if (platform::SerialClose(comm->cId)) {
    comm->cId = kInvalidCommHandle;
  } else {
    CommSetError(*comm, "can't close the comm !!");
  }
}

std::int32_t CommInQueue(PTComm comm) {
  if (!IsOpen(*comm)) return 0;
  std::uint32_t waiting = 0;
  // A failed query reads as nothing waiting: the caller then reads nothing.
  if (!platform::SerialInQueue(comm->cId, waiting)) return 0;
  return waiting > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<std::int32_t>(waiting);
}

std::uint16_t CommRead(PTComm comm, std::uint8_t* buffer, std::uint16_t count) {
  if (!IsOpen(*comm)) return 0;
  std::uint32_t read = 0;
  if (!platform::SerialRead(comm->cId, buffer, count, read)) {
    CommSetError(*comm, CommErrorText(comm));
    return 0;
  }
  return static_cast<std::uint16_t>(read);
}

std::uint16_t CommWrite(PTComm comm, const std::uint8_t* buffer, std::uint16_t count) {
  std::uint32_t written = 0;
  if (!platform::SerialWrite(comm->cId, buffer, count, written)) {
    CommSetError(*comm, CommErrorText(comm));
  }
  // No more than count, which fits.
  return static_cast<std::uint16_t>(written < count ? written : count);
}

bool CommRelease(PTComm comm) {
  if (!RequireOpen(*comm)) return false;
  return platform::SerialRelease(comm->cId);
}

bool CommReopen(PTComm comm, const TCommDcb& line) {
  ForgetReadBack(*comm);
  if (!RequireOpen(*comm)) return false;
  if (!platform::SerialReopen(comm->cId, comm->CommPort)) return false;
  comm->DCB = line;
  const bool taken = platform::SerialSetState(comm->cId, line);
  TCommDcb inForce;
  if (!platform::SerialGetState(comm->cId, inForce)) return true;
  comm->RateSet = inForce.BaudRate;
  comm->Refused = taken ? CompareLine(line, inForce).Refused : NameRefusedSetting(line, inForce);
  static_cast<void>(platform::SerialSetupQueues(comm->cId, kQueueSize, kQueueSize));
  return true;
}

void CommStopWrites(PTComm comm) {
  if (!IsOpen(*comm)) return;
  static_cast<void>(platform::SerialStopWrites(comm->cId));
}

std::string CommOpenErrorText(std::uint32_t code) {
  switch (static_cast<std::int32_t>(code)) {
    case -1:
      return "Device identifier is invalid or unsupported";
    case -2:
      return "Device is already open.";
    case -3:
      return "Device is not open.";
    case -4:
      return "Cannot allocate queues.";
    case -5:
      return "Default parameters are in error.";
    case -10:
      return "Hardware not available (locked by another device).";
    case -11:
      return "Specified byte size is invalid.";
    case -12:
      return "Device baud rate is unsupported.";
    default:
      return "Open error " + std::to_string(code);
  }
}

std::string CommErrorText(PTComm /*comm*/) {
  // The communication-error value looked up is the low word of the thread's
  // last error: the failure that just happened, with no further call that
  // could fail in its turn.
  const std::uint32_t value = platform::GetLastError() & 0xFFFFu;
  switch (value) {
    case 0x0001:
      return "Receive Queue overflow ";
    case 0x0002:
      return "Receive Overrun Error ";
    case 0x0004:
      return "Receive Parity Error ";
    case 0x0008:
      return "Receive Framing error ";
    case 0x0010:
      return "Break Detected ";
    case 0x0100:
      return "TX Queue is full ";
    case 0x0200:
      return "LPTx Timeout ";
    case 0x0400:
      return "LPTx I/O Error ";
    case 0x0800:
      return "LPTx Device not selected ";
    case 0x1000:
      return "LPTx Out-Of-Paper ";
    case 0x8000:
      return "Requested mode unsupported ";
    default:
      return "General error " + std::to_string(value);
  }
}

std::string CommGetError(const TComm& comm) {
  std::lock_guard<std::mutex> lock(comm.ErrorLock);
  return comm.Error;
}

void CommSetError(TComm& comm, std::string text) {
  std::lock_guard<std::mutex> lock(comm.ErrorLock);
  comm.Error = std::move(text);
}
