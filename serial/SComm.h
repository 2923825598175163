#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/SerialDevice.h"
#include "serial/LineCheck.h"

enum TBaudRate : std::uint8_t {
  br___110,
  br___300,
  br___600,
  br__1200,
  br__2400,
  br__4800,
  br__9600,
  br_14400,
  br_19200,
  br_38400,
  br_57600,
  br115200,
  br256000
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

struct TPortSettings;

// One serial port: which COM port, the settings asked for, the handle while
// it is open, the device control block, what the device took of the
// settings, and the text of the last failure.
//
// Threads: everything but Error belongs to the thread that sets the record
// up, opens it and changes its line (CommOpen, CommChangeSettings), one
// thread at a time; while the port is open other threads may use the
// handle for transfers, which change none of it.
struct TComm {
  std::int32_t CommPort = 0;
  std::uint32_t cId = kInvalidCommHandle;
  TBaudRate BaudRate = br___110;
  TParityBits ParityBits = pbNone;
  TDataBits DataBits = dbEight;
  TStopBits StopBits = sbOne;
  TFlowControl FlowControl = fcNone;
  // A rate in bits per second; when it is not 0 it wins over BaudRate, so a
  // port can run at any rate its driver takes.
  std::uint32_t Rate = 0;
  // DTR and RTS raised while the port is open; held off otherwise. With
  // fcRTSCTS the handshake drives RTS whatever Rts asks.
  bool Dtr = false;
  bool Rts = false;
  std::uint16_t TxBufSize = 0;
  std::uint16_t RxBufSize = 0;
  TCommDcb DCB;
  // What the device reported after the last CommOpen or CommChangeSettings
  // that reached it: the rate it set (a driver may round the rate in DCB),
  // and the setting it refused (Key empty when it took them all).
  std::uint32_t RateSet = 0;
  TRefusedSetting Refused;
  std::string Error;
  // Guards Error: the bridge's two threads may record failures at once.
  mutable std::mutex ErrorLock;
};
using PTComm = TComm*;

// Sets a record up for its first open: the port, the given speed with 8 data
// bits, no parity, one stop bit and no flow control, and closed. The settings
// every part of the system asks for, at the speed of its use.
void CommSetup(TComm& comm, std::int32_t port, TBaudRate baudRate);
// Sets a record up for its first open with a port's configured settings:
// any rate, the frame, the flow control and the DTR and RTS wishes.
void CommSetup(TComm& comm, std::int32_t port, const TPortSettings& settings);

// Settings routines: each reads one setting and writes one DCB member. The
// flags word holds DTR and RTS beside the flow control, so
// CommSetFlowControl reads Dtr and Rts too; CommSetBaudRate takes Rate
// when it is set.
void CommSetFlowControl(TComm& comm);
void CommSetBaudRate(TComm& comm);
void CommSetParity(TComm& comm);
void CommSetDataBits(TComm& comm);
void CommSetStopBits(TComm& comm);
void CommApplySettings(TComm& comm);

// Operations. None raises: CommOpen answers whether the port is open and
// configured, every other failure leaves a text in Error.
//
// CommOpen and CommChangeSettings hand the settings to the driver, then read
// the line back from the device and compare (CompareLine): a rate the driver
// rounded still counts as taken and shows in RateSet; any other difference,
// or settings the driver refuses outright, is a refusal. A refusal puts the
// line that was in force before back, answers false with the last error
// kErrorInvalidParameter (or the driver's own), and names the first
// refused setting in Refused. DCB holds the settings handed to the driver.
bool CommOpen(PTComm comm);
// Changes the line of an open port at once to the record's settings.
bool CommChangeSettings(PTComm comm);
// The line in force on an open port, read from the device. On a device
// without modem lines (a pseudo-terminal) DTR and RTS read as the record
// asks, since nothing else can be known of them.
bool CommReadLine(PTComm comm, TCommDcb& inForce);
// Break, purge and the modem status lines of an open port: the serial
// device's calls (platform/SerialDevice.h), each answering whether it worked.
bool CommSetBreak(PTComm comm, bool on);
bool CommPurge(PTComm comm, bool input, bool output);
bool CommModemStatus(PTComm comm, std::uint32_t& status);
void CommClose(PTComm comm);
std::int32_t CommInQueue(PTComm comm);
// Reads up to count waiting bytes; answers how many were read (0 on failure
// or on a closed record).
std::uint16_t CommRead(PTComm comm, std::uint8_t* buffer, std::uint16_t count);
// Answers how many bytes the device took (all of them unless it failed).
std::uint16_t CommWrite(PTComm comm, const std::uint8_t* buffer, std::uint16_t count);
// Ends a write in progress on an open port, from any thread, and makes every
// later CommWrite fail at once until the port is closed: for the end of the
// port's use, so that a thread writing to a device that takes nothing more
// can still be joined. Nothing to do on a closed record.
void CommStopWrites(PTComm comm);
// For a device that has gone away while open: lets go of it but keeps the
// record's handle (platform::SerialRelease), so a thread that still writes
// through the record fails instead of reaching another file. False for a
// closed record.
bool CommRelease(PTComm comm);
// Opens the device of a released record again behind the same handle and
// gives it `line` (the line that was in force), read back and compared as
// CommOpen does: answers false when the device is not there (yet); once it
// is, true, with a setting it refused named in Refused and the rate it set
// in RateSet. DCB then holds `line`.
bool CommReopen(PTComm comm, const TCommDcb& line);
std::string CommOpenErrorText(std::uint32_t code);
std::string CommErrorText(PTComm comm);

// Thread-safe access to Error.
std::string CommGetError(const TComm& comm);
void CommSetError(TComm& comm, std::string text);
