#pragma once

#include <cstdint>
#include <string>

#include "platform/LastError.h"

namespace platform {

// Handle of an open serial device; the invalid value has all 32 bits set.
using SerialHandle = std::uint32_t;
inline constexpr SerialHandle kInvalidSerialHandle = 0xFFFFFFFFu;

// The device control block: the line settings of a port, in the units the
// serial unit speaks (bits per second, parity 0..4, byte size 4..8, stop bits
// 0 = one, 1 = one and a half, 2 = two) and the flags word with the bit layout
// of the classic DCB (bit 0 binary, 1 parity check, 2 CTS flow, 3 DSR flow,
// 4-5 DTR control, 7 TX continue on XOFF, 8 XON/XOFF out, 9 XON/XOFF in,
// 12-13 RTS control).
struct DeviceControlBlock {
  std::uint32_t DCBlength = sizeof(DeviceControlBlock);
  std::uint32_t BaudRate = 0;
  std::uint32_t Flags = 0;
  std::uint16_t wReserved = 0;
  std::uint16_t XonLim = 0;
  std::uint16_t XoffLim = 0;
  std::uint8_t ByteSize = 8;
  std::uint8_t Parity = 0;
  std::uint8_t StopBits = 0;
  char XonChar = 0x11;
  char XoffChar = 0x13;
  char ErrorChar = 0;
  char EofChar = 0;
  char EvtChar = 0;
  std::uint16_t wReserved1 = 0;
};

// Bits and two-bit fields of DeviceControlBlock::Flags.
inline constexpr std::uint32_t kDcbBinary = 0x0001;
inline constexpr std::uint32_t kDcbParityCheck = 0x0002;
inline constexpr std::uint32_t kDcbOutxCtsFlow = 0x0004;
inline constexpr std::uint32_t kDcbOutxDsrFlow = 0x0008;
inline constexpr unsigned kDcbDtrControlShift = 4;  // 0 off, 1 on, 2 handshake
inline constexpr std::uint32_t kDcbTxContinueOnXoff = 0x0080;
inline constexpr std::uint32_t kDcbOutX = 0x0100;
inline constexpr std::uint32_t kDcbInX = 0x0200;
inline constexpr unsigned kDcbRtsControlShift = 12;  // 0 off, 1 on, 2 handshake, 3 toggle
inline constexpr std::uint32_t kDcbControlOff = 0;
inline constexpr std::uint32_t kDcbControlOn = 1;
inline constexpr std::uint32_t kDcbControlHandshake = 2;
inline constexpr std::uint32_t kDcbControlToggle = 3;

// The DTR or RTS control mode of a flags word (`shift` one of the two above),
// and the word with that mode replaced.
inline constexpr std::uint32_t DcbControlMode(std::uint32_t flags, unsigned shift) { return (flags >> shift) & 3u; }
inline constexpr std::uint32_t WithDcbControlMode(std::uint32_t flags, unsigned shift, std::uint32_t mode) {
  return (flags & ~(3u << shift)) | (mode << shift);
}

// Where COM n lives. On Linux: the file COM<n> in devicesDir when it is
// given (nothing else is then a port), otherwise the fixed blocks ttyS0-31
// (COM1-32), ttyUSB0-31 (COM33-64), ttyACM0-31 (COM65-96). On Windows:
// "\\.\COM" followed by n, and devicesDir plays no part. Empty for an
// unmapped number.
std::string ComDevicePath(int comNumber, const char* devicesDir);

// ComDevicePath with the directory from the environment (COMBRIDGE_DEVICES).
std::string ComDevicePath(int comNumber);

// Opens COM n exclusively. Nothing of the claim outlives the process, however
// it ends. A port that another opener holds is refused with
// kErrorAccessDenied before it is touched; a missing one (no mapping, no
// file, a link that points nowhere, a serial node without a UART) with
// kErrorFileNotFound; on Linux a file that is not a terminal with
// kErrorInvalidFunction (on Windows such a handle opens, and fails
// SerialGetState). DTR and RTS are held off. On failure answers
// kInvalidSerialHandle and sets the last error.
SerialHandle SerialOpen(int comNumber);

// Each answers false and sets the last error on failure. Settings that the
// system cannot produce are refused with kErrorInvalidParameter and the
// previous ones stay; a device may still hold less than it was given, which
// only SerialGetState afterwards shows (the serial unit reads back and
// judges). SerialGetState reports DTR and RTS from the modem lines where
// the device can tell them. A read
// takes only bytes already waiting (none is not a failure); a write takes
// the whole buffer. A device that has gone away fails transfers with
// kErrorDeviceNotConnected or kErrorGenFailure. Every call is safe on one
// handle from two threads (one reading, one writing).
bool SerialGetState(SerialHandle handle, DeviceControlBlock& dcb);
bool SerialSetState(SerialHandle handle, const DeviceControlBlock& dcb);
// Sizes the driver's input and output queues where the system lets a program
// do so (Windows); elsewhere the driver sizes its own and this answers true.
bool SerialSetupQueues(SerialHandle handle, std::uint32_t inputSize, std::uint32_t outputSize);
bool SerialInQueue(SerialHandle handle, std::uint32_t& waiting);
bool SerialRead(SerialHandle handle, void* buffer, std::uint32_t count, std::uint32_t& read);
bool SerialWrite(SerialHandle handle, const void* buffer, std::uint32_t count, std::uint32_t& written);
// As SerialWrite, but a wait for room ends after `limitMs`: then it answers
// true with `written` telling what the device took (less than count while
// its flow control holds the line). For a writer that must look up between
// two tries (a purge, the end of its client).
bool SerialWriteWithin(SerialHandle handle, const void* buffer, std::uint32_t count, std::uint32_t& written,
                       unsigned limitMs);
// Waits until the device has sent what it was given (its output queue is
// empty), at most `limitMs`; the write stop ends the wait at once. Answers
// true when the queue emptied; false when the limit or the stop came first
// (last error kErrorOperationAborted) or the device cannot tell.
bool SerialDrain(SerialHandle handle, unsigned limitMs);
// Ends a write in progress on the handle, from any thread, and makes every
// later write on it fail at once with kErrorOperationAborted (written then
// tells what the device took). A device that takes no more data (its flow
// control holds the line, a driver that stalls) would otherwise keep the
// writing thread, and whoever waits for it, for ever. For the end of a
// port's use: it lasts until SerialClose. Reads and the rest go on.
bool SerialStopWrites(SerialHandle handle);
// The modem status lines, in the bits below (the layout of Windows' MS_*_ON
// values and of the upper half of a telnet COM port modem state). Fails
// with kErrorInvalidFunction on a device without modem lines (a
// pseudo-terminal).
inline constexpr std::uint32_t kModemCts = 0x10;
inline constexpr std::uint32_t kModemDsr = 0x20;
inline constexpr std::uint32_t kModemRing = 0x40;
inline constexpr std::uint32_t kModemCarrier = 0x80;
bool SerialModemStatus(SerialHandle handle, std::uint32_t& status);
// How often each modem line has changed since the port was opened (CTS, DSR
// and CD: every change; RI: every ring), counted by the driver as the
// changes happen: a change that comes and goes between two looks at the
// status still shows here. Fails with kErrorInvalidFunction where the
// device cannot count them (a pseudo-terminal). Safe from any thread.
struct ModemEventCounts {
  std::uint32_t cts = 0;
  std::uint32_t dsr = 0;
  std::uint32_t ring = 0;
  std::uint32_t carrier = 0;
};
bool SerialModemEvents(SerialHandle handle, ModemEventCounts& counts);
// Raises (true) or drops (false) DTR or RTS alone, leaving the rest of the
// line as it is: a driver reprograms the port for a full change of the line
// settings, which ends a break in progress on some. Fails with
// kErrorInvalidFunction on a device without modem lines.
enum class ControlLine { kDtr, kRts };
bool SerialSetControlLine(SerialHandle handle, ControlLine line, bool on);
// Starts (true) or ends (false) a break on the line.
bool SerialSetBreak(SerialHandle handle, bool on);
// Discards what waits in the driver: received and not yet read (input),
// written and not yet sent (output).
bool SerialPurge(SerialHandle handle, bool input, bool output);
// Gives up the claim on the device and closes it. Fails (and the handle
// stays as it was) only for a handle that is not open.
bool SerialClose(SerialHandle handle);

// For a device that has gone away while open (an adapter pulled out): ends
// the writes in progress, gives up the claim and the system's hold on the
// device, so that the system can free it, but keeps the handle itself
// reserved. Every call on it then fails, or finds nothing waiting, as on a
// device that is not there, until SerialReopen puts the device back behind
// it or SerialClose ends it.
// The handle's number never goes to anything else meanwhile, so a thread
// that still uses it meets a failure, never another file.
bool SerialRelease(SerialHandle handle);
// Opens COM n again behind a handle that SerialRelease left, found through
// its name as SerialOpen finds it (the name is resolved anew) and claimed
// as SerialOpen claims it; its writes work again. The line is the
// device's own until the caller sets one. Fails as SerialOpen does, and the
// handle then stays released.
bool SerialReopen(SerialHandle handle, int comNumber);

}  // namespace platform
