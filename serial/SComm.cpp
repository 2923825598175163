#include "serial/SComm.h"

#include <utility>

#include "platform/LastError.h"

namespace {

constexpr std::uint32_t kBaudRates[] = {110,   300,   600,   1200,  2400,   4800,  9600,
                                        14400, 19200, 38400, 57600, 115200, 256000};

// Binary, parity check, TX continues on XOFF; DTR and RTS disabled, no
// handshake of any kind. The port is driven the same way whatever flow
// control the record asks for.
constexpr std::uint32_t kFlagsWord = 0x83;

// The driver's input and output queue sizes asked for.
constexpr std::uint32_t kQueueSize = 1200;

bool IsOpen(const TComm& comm) { return comm.cId != kInvalidCommHandle; }

}  // namespace

void CommSetup(TComm& comm, std::int32_t port, TBaudRate baudRate) {
  comm.CommPort = port;
  comm.BaudRate = baudRate;
  comm.ParityBits = pbNone;
  comm.DataBits = dbEight;
  comm.StopBits = sbOne;
  comm.cId = kInvalidCommHandle;
  comm.FlowControl = fcNone;
}

void CommSetFlowControl(TComm& comm) { comm.DCB.Flags = kFlagsWord; }

void CommSetBaudRate(TComm& comm) {
  const auto index = static_cast<std::size_t>(comm.BaudRate);
  comm.DCB.BaudRate = index < std::size(kBaudRates) ? kBaudRates[index] : 0;
}

void CommSetParity(TComm& comm) { comm.DCB.Parity = static_cast<std::uint8_t>(comm.ParityBits); }

void CommSetDataBits(TComm& comm) {
  comm.DCB.ByteSize = static_cast<std::uint8_t>(comm.DataBits + 4);
}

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
  comm->cId = platform::SerialOpen(comm->CommPort);
  if (comm->cId == kInvalidCommHandle) {
    // Port discovery reads the last error after this: nothing here may touch it.
    CommSetError(*comm, CommOpenErrorText(comm->cId));
    return false;
  }
  if (!platform::SerialGetState(comm->cId, comm->DCB)) return false;
  CommApplySettings(*comm);
  if (!platform::SerialSetState(comm->cId, comm->DCB)) return false;
  // The answer is ignored: the driver works with queues of its own size.
  static_cast<void>(platform::SerialSetupQueues(comm->cId, kQueueSize, kQueueSize));
  return true;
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

void CommWrite(PTComm comm, const std::uint8_t* buffer, std::uint16_t count) {
  std::uint32_t written = 0;
  if (!platform::SerialWrite(comm->cId, buffer, count, written)) {
    CommSetError(*comm, CommErrorText(comm));
  }
}

std::string CommOpenErrorText(std::uint32_t code) {
  switch (static_cast<std::int32_t>(code)) {
    case -1: return "Device identifier is invalid or unsupported";
    case -2: return "Device is already open.";
    case -3: return "Device is not open.";
    case -4: return "Cannot allocate queues.";
    case -5: return "Default parameters are in error.";
    case -10: return "Hardware not available (locked by another device).";
    case -11: return "Specified byte size is invalid.";
    case -12: return "Device baud rate is unsupported.";
    default: return "Open error " + std::to_string(code);
  }
}

std::string CommErrorText(PTComm /*comm*/) {
  // The communication-error value looked up is the low word of the thread's
  // last error: the failure that just happened, with no further call that
  // could fail in its turn.
  const std::uint32_t value = platform::GetLastError() & 0xFFFFu;
  switch (value) {
    case 0x0001: return "Receive Queue overflow ";
    case 0x0002: return "Receive Overrun Error ";
    case 0x0004: return "Receive Parity Error ";
    case 0x0008: return "Receive Framing error ";
    case 0x0010: return "Break Detected ";
    case 0x0100: return "TX Queue is full ";
    case 0x0200: return "LPTx Timeout ";
    case 0x0400: return "LPTx I/O Error ";
    case 0x0800: return "LPTx Device not selected ";
    case 0x1000: return "LPTx Out-Of-Paper ";
    case 0x8000: return "Requested mode unsupported ";
    default: return "General error " + std::to_string(value);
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
