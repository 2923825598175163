#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/SerialDevice.h"

enum TBaudRate : std::uint8_t {
  br___110, br___300, br___600, br__1200, br__2400, br__4800, br__9600,
  br_14400, br_19200, br_38400, br_57600, br115200, br256000
};
enum TParityBits : std::uint8_t { pbNone, pbOdd, pbEven, pbMark, pbSpace };
enum TDataBits : std::uint8_t { dbFour, dbFive, dbSix, dbSeven, dbEight };
enum TStopBits : std::uint8_t { sbOne, sbOnePointFive, sbTwo };
enum TFlowControl : std::uint8_t { fcNone, fcRTSCTS, fcXONXOFF };

// The device control block of a record, and the handle value of a closed
// record (all 32 bits set). Named apart from the Windows API's DCB and
// INVALID_HANDLE_VALUE, which a translation unit may see beside these.
using TCommDcb = platform::DeviceControlBlock;
inline constexpr std::uint32_t kInvalidCommHandle = platform::kInvalidSerialHandle;

// One serial port: which COM port, the settings asked for, the handle while
// it is open, the device control block, and the text of the last failure.
struct TComm {
  std::int32_t CommPort = 0;
  std::uint32_t cId = kInvalidCommHandle;
  TBaudRate BaudRate = br___110;
  TParityBits ParityBits = pbNone;
  TDataBits DataBits = dbEight;
  TStopBits StopBits = sbOne;
  TFlowControl FlowControl = fcNone;
  std::uint16_t TxBufSize = 0;
  std::uint16_t RxBufSize = 0;
  TCommDcb DCB;
  std::string Error;
  // Guards Error: the bridge's two threads may record failures at once.
  mutable std::mutex ErrorLock;
};
using PTComm = TComm*;

// Sets a record up for its first open: the port, the given speed with 8 data
// bits, no parity, one stop bit and no flow control, and closed. The settings
// every part of the system asks for, at the speed of its use.
void CommSetup(TComm& comm, std::int32_t port, TBaudRate baudRate);

// Settings routines: each reads one enumeration and writes one DCB member.
void CommSetFlowControl(TComm& comm);
void CommSetBaudRate(TComm& comm);
void CommSetParity(TComm& comm);
void CommSetDataBits(TComm& comm);
void CommSetStopBits(TComm& comm);
void CommApplySettings(TComm& comm);

// Operations. None raises: CommOpen answers whether the port is open and
// configured, every other failure leaves a text in Error.
bool CommOpen(PTComm comm);
void CommClose(PTComm comm);
std::int32_t CommInQueue(PTComm comm);
// Reads up to count waiting bytes; answers how many were read (0 on failure
// or on a closed record).
std::uint16_t CommRead(PTComm comm, std::uint8_t* buffer, std::uint16_t count);
void CommWrite(PTComm comm, const std::uint8_t* buffer, std::uint16_t count);
std::string CommOpenErrorText(std::uint32_t code);
std::string CommErrorText(PTComm comm);

// Thread-safe access to Error.
std::string CommGetError(const TComm& comm);
void CommSetError(TComm& comm, std::string text);
