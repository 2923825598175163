#include "platform/SerialDevice.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/ComNumber.h"
#include "platform/DeviceMap.h"
#include "platform/win32/SerialPorts.h"
#include "platform/win32/SerialTimeouts.h"

// After <windows.h>, whose types it uses.
#include <winioctl.h>

namespace platform {

namespace {

using win32::FindPort;
using win32::SerialPort;
using win32::UniqueHandle;

// The serial driver's request for the states of DTR and RTS, and its
// answer's bits (ntddser.h, a driver kit header that needs the kit's types).
constexpr DWORD kGetDtrRts = CTL_CODE(FILE_DEVICE_SERIAL_PORT, 30, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kDtrState = 0x1;
constexpr ULONG kRtsState = 0x2;

// DeviceControlBlock is laid out as the system's DCB, member for member,
// the flags word included, so the two convert by copying.
static_assert(sizeof(DeviceControlBlock) == sizeof(DCB));
static_assert(offsetof(DeviceControlBlock, BaudRate) == offsetof(DCB, BaudRate));
static_assert(offsetof(DeviceControlBlock, wReserved) == offsetof(DCB, wReserved));
static_assert(offsetof(DeviceControlBlock, XonLim) == offsetof(DCB, XonLim));
static_assert(offsetof(DeviceControlBlock, ByteSize) == offsetof(DCB, ByteSize));
static_assert(offsetof(DeviceControlBlock, StopBits) == offsetof(DCB, StopBits));
static_assert(offsetof(DeviceControlBlock, EvtChar) == offsetof(DCB, EvtChar));
static_assert(offsetof(DeviceControlBlock, wReserved1) == offsetof(DCB, wReserved1));

// Records the system's code of the failure that just happened as the
// serial layer's last error, and answers false.
bool Failed() {
  SetLastError(static_cast<std::uint32_t>(::GetLastError()));
  return false;
}

bool Failed(DWORD code) {
  SetLastError(code);
  return false;
}

UniqueHandle ManualResetEvent() { return UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

// How long a data read may take before it is cancelled. It asks only for
// bytes the driver reported waiting and its time limits return at once, so
// only a driver that keeps such a read anyway (Wine's, when the bytes went
// meanwhile, say to a purge) ever meets this bound.
constexpr DWORD kDataReadLimitMs = 100;

// Waits for an overlapped transfer's end, or for the time limit first, and
// then cancels it. Answers the transfer's own outcome: a cancelled one
// fails with ERROR_OPERATION_ABORTED, with `done` the bytes it had moved.
bool Finish(const SerialPort& port, OVERLAPPED& overlapped, DWORD limitMs, DWORD& done) {
  if (::WaitForSingleObject(overlapped.hEvent, limitMs) != WAIT_OBJECT_0) {
    ::CancelIoEx(port.handle.get(), &overlapped);
  }
  return ::GetOverlappedResult(port.handle.get(), &overlapped, &done, TRUE) != FALSE;
}

// One overlapped read of bytes already waiting.
bool ReadWaiting(const SerialPort& port, void* data, DWORD count, DWORD& done) {
  done = 0;
  if (!win32::ReadsReturnAtOnce(port.handle.get())) return false;
  OVERLAPPED overlapped{};
  overlapped.hEvent = port.readEvent.get();
  if (!::ReadFile(port.handle.get(), data, count, nullptr, &overlapped) && ::GetLastError() != ERROR_IO_PENDING) {
    return false;
  }
  return Finish(port, overlapped, kDataReadLimitMs, done);
}

// How long a stopped write may take to end after its cancel, and again
// after the driver's output queue has been thrown away, before it is given
// up: a close never waits on a driver that ignores both for more than twice
// this.
constexpr DWORD kStoppedWriteLimitMs = 200;

// One write in flight. The system writes the outcome into the OVERLAPPED
// when the write ends, and a driver may read the bytes until then, so both
// live on the heap for as long as the write may run.
struct PendingWrite {
  OVERLAPPED overlapped{};
  std::vector<std::uint8_t> bytes;
};

// Writes that their driver never ended after a stop: kept until the process
// ends, since the system may still write their outcome. The port's writes
// stay stopped for good, so there is at most one per port. Taken alone.
std::mutex gAbandonedLock;
std::vector<std::shared_ptr<PendingWrite>> gAbandoned;  // guarded by gAbandonedLock

void KeepUntilTheEnd(std::shared_ptr<PendingWrite> write) {
  std::lock_guard<std::mutex> guard(gAbandonedLock);
  gAbandoned.push_back(std::move(write));
}

// A stopped write: cancelled, and should the driver not end it, its output
// thrown away; false when even that does not end it.
bool EndStoppedWrite(const SerialPort& port, PendingWrite& write) {
  ::CancelIoEx(port.handle.get(), &write.overlapped);
  if (::WaitForSingleObject(write.overlapped.hEvent, kStoppedWriteLimitMs) == WAIT_OBJECT_0) return true;
  ::PurgeComm(port.handle.get(), PURGE_TXABORT | PURGE_TXCLEAR);
  return ::WaitForSingleObject(write.overlapped.hEvent, kStoppedWriteLimitMs) == WAIT_OBJECT_0;
}

// One overlapped write, waited for until the driver has taken it, the
// port's writes are stopped or the limit has passed (INFINITE: none). A
// late one is cancelled, and what the driver took of it counts; a stopped
// one is ended (EndStoppedWrite), or given up with ERROR_OPERATION_ABORTED
// and left to the system.
bool WriteUnlessStopped(const SerialPort& port, HANDLE stop, const void* data, DWORD count, DWORD& done,
                        DWORD limitMs) {
  done = 0;
  if (stop != nullptr && ::WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) {
    ::SetLastError(ERROR_OPERATION_ABORTED);
    return false;
  }
  auto write = std::make_shared<PendingWrite>();
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  write->bytes.assign(bytes, bytes + count);
  write->overlapped.hEvent = port.writeEvent.get();
  if (!::WriteFile(port.handle.get(), write->bytes.data(), count, nullptr, &write->overlapped) &&
      ::GetLastError() != ERROR_IO_PENDING) {
    return false;
  }
  const HANDLE watched[2] = {write->overlapped.hEvent, stop};
  const DWORD watchedCount = stop != nullptr ? 2 : 1;
  const DWORD waited = ::WaitForMultipleObjects(watchedCount, watched, FALSE, limitMs);
  if (waited == WAIT_TIMEOUT) {
    ::CancelIoEx(port.handle.get(), &write->overlapped);
    if (::WaitForSingleObject(write->overlapped.hEvent, kStoppedWriteLimitMs) != WAIT_OBJECT_0 &&
        !EndStoppedWrite(port, *write)) {
      KeepUntilTheEnd(std::move(write));
      ::SetLastError(ERROR_OPERATION_ABORTED);
      return false;
    }
  } else if (waited != WAIT_OBJECT_0 && !EndStoppedWrite(port, *write)) {
    KeepUntilTheEnd(std::move(write));
    ::SetLastError(ERROR_OPERATION_ABORTED);
    return false;
  }
  return ::GetOverlappedResult(port.handle.get(), &write->overlapped, &done, FALSE) != FALSE;
}

bool Stopped(HANDLE stop) { return ::WaitForSingleObject(stop, 0) == WAIT_OBJECT_0; }

// The writes of SerialWrite and SerialWriteWithin: each at most limitMs
// (INFINITE: no limit); one that runs out answers true with what was
// written so far.
bool WriteWaiting(SerialHandle handle, const void* buffer, std::uint32_t count, std::uint32_t& written,
                  DWORD limitMs) {
  written = 0;
  const auto port = FindPort(handle);
  if (!port) return Failed(ERROR_INVALID_HANDLE);
  const HANDLE stopEvent = port->writeStop.get();
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  while (written < count) {
    DWORD put = 0;
    const bool done = WriteUnlessStopped(*port, stopEvent, bytes + written, count - written, put, limitMs);
    written += put;
    if (!done) {
      const DWORD error = ::GetLastError();
      // Cancelled at the limit rather than by the stop: the line is held.
      if (error == ERROR_OPERATION_ABORTED && limitMs != INFINITE && !Stopped(stopEvent)) return true;
      return Failed(error);
    }
    if (put == 0) return Failed(ERROR_WRITE_FAULT);  // would otherwise spin
  }
  return true;
}

// The pause between two looks at the output queue while draining.
constexpr DWORD kDrainLookMs = 2;

// Bytes waiting in the driver's input queue.
bool DriverQueue(const SerialPort& port, DWORD& waiting) {
  DWORD errors = 0;
  COMSTAT status{};
  if (!::ClearCommError(port.handle.get(), &errors, &status)) return false;
  waiting = status.cbInQue;
  return true;
}

// A line whose control mode is plainly on or off is set at once as well: a
// driver may apply the DCB's modes only at its next change of state. A port
// without modem lines refuses, which changes nothing; a handshake drives
// its line itself.
void FollowControlModes(const SerialPort& port, std::uint32_t flags) {
  const std::uint32_t dtr = DcbControlMode(flags, kDcbDtrControlShift);
  const std::uint32_t rts = DcbControlMode(flags, kDcbRtsControlShift);
  if (dtr == kDcbControlOn || dtr == kDcbControlOff) {
    ::EscapeCommFunction(port.handle.get(), dtr == kDcbControlOn ? SETDTR : CLRDTR);
  }
  if (rts == kDcbControlOn || rts == kDcbControlOff) {
    ::EscapeCommFunction(port.handle.get(), rts == kDcbControlOn ? SETRTS : CLRRTS);
  }
}

// DTR and RTS as the driver drives them (IOCTL_SERIAL_GET_DTRRTS), where it
// tells them. A line whose mode is plainly on or off then reads as the line
// stands; a handshake or toggle mode stays as it is, the driver moving the
// line itself. A driver that cannot tell (Wine's on a pseudo-terminal)
// leaves the modes as the DCB holds them.
void WithLineStates(const SerialPort& port, DCB& state) {
  const UniqueHandle event = ManualResetEvent();
  if (!event.valid()) return;
  ULONG lines = 0;
  DWORD size = 0;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  if (!::DeviceIoControl(port.handle.get(), kGetDtrRts, nullptr, 0, &lines, sizeof lines, nullptr, &overlapped) &&
      ::GetLastError() != ERROR_IO_PENDING) {
    return;
  }
  if (!::GetOverlappedResult(port.handle.get(), &overlapped, &size, TRUE) || size != sizeof lines) return;
  if (state.fDtrControl == DTR_CONTROL_ENABLE || state.fDtrControl == DTR_CONTROL_DISABLE) {
    state.fDtrControl = (lines & kDtrState) != 0 ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  }
  if (state.fRtsControl == RTS_CONTROL_ENABLE || state.fRtsControl == RTS_CONTROL_DISABLE) {
    state.fRtsControl = (lines & kRtsState) != 0 ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
  }
}

constexpr DWORD kModemEvents = EV_CTS | EV_DSR | EV_RING | EV_RLSD;
// Completions taken in one look: a driver that completes every wait at
// once cannot keep the caller.
constexpr int kModemLooksPerCall = 8;

void CountModemEvents(SerialPort& port) {
  if ((port.modemMask & EV_CTS) != 0) ++port.modemCounts.cts;
  if ((port.modemMask & EV_DSR) != 0) ++port.modemCounts.dsr;
  if ((port.modemMask & EV_RING) != 0) ++port.modemCounts.ring;
  if ((port.modemMask & EV_RLSD) != 0) ++port.modemCounts.carrier;
  port.modemMask = 0;
}

// Takes the completions of the port's modem wait and starts the next one;
// answers false for a driver that cannot wait for modem events, which is
// then never asked again. Called under modemLock.
bool WatchModemEvents(SerialPort& port) {
  if (port.modemUnsupported) return false;
  if (!port.modemWatched) {
    port.modemEvent = ManualResetEvent();
    port.modemUnsupported = !port.modemEvent.valid() || !::SetCommMask(port.handle.get(), kModemEvents);
    if (port.modemUnsupported) return false;
    port.modemWatched = true;
  }
  for (int look = 0; look < kModemLooksPerCall; ++look) {
    if (port.modemWaiting) {
      DWORD size = 0;
      if (!::GetOverlappedResult(port.handle.get(), &port.modemWait, &size, FALSE)) {
        if (::GetLastError() == ERROR_IO_INCOMPLETE) return true;
        port.modemWaiting = false;
        port.modemUnsupported = true;
        return false;
      }
      port.modemWaiting = false;
      CountModemEvents(port);
    }
    port.modemWait = OVERLAPPED{};
    port.modemWait.hEvent = port.modemEvent.get();
    if (::WaitCommEvent(port.handle.get(), &port.modemMask, &port.modemWait)) {
      CountModemEvents(port);
      continue;
    }
    if (::GetLastError() != ERROR_IO_PENDING) {
      port.modemUnsupported = true;
      return false;
    }
    port.modemWaiting = true;
  }
  return true;
}

// The pending modem wait refers to the port's memory: it ends before the
// handle is closed.
void EndModemWait(SerialPort& port) {
  std::lock_guard<std::mutex> guard(port.modemLock);
  if (!port.modemWaiting) return;
  ::CancelIoEx(port.handle.get(), &port.modemWait);
  DWORD size = 0;
  static_cast<void>(::GetOverlappedResult(port.handle.get(), &port.modemWait, &size, TRUE));
  port.modemWaiting = false;
}

}  // namespace

std::string ComDevicePath(int comNumber, const char* /*devicesDir*/) {
  if (comNumber < 1 || comNumber > kHighestComNumber) return {};
  return "\\\\.\\COM" + std::to_string(comNumber);
}

// A device the configuration gives this number wins (such as \\.\COM12 for
// a port the system numbers otherwise); a devices directory plays no part.
std::string ComDevicePath(int comNumber) {
  if (comNumber < 1 || comNumber > kHighestComNumber) return {};
  if (const std::string* device = ConfiguredDevice(comNumber)) return *device;
  return ComDevicePath(comNumber, nullptr);
}

namespace {

// Opens and sets up the port of COM n, or answers nullptr with the last
// error set.
std::shared_ptr<SerialPort> OpenPort(int comNumber) {
  const std::string path = ComDevicePath(comNumber);
  if (path.empty()) {
    SetLastError(kErrorFileNotFound);
    return nullptr;
  }
  auto port = std::make_shared<SerialPort>();
  // Share mode 0: the system itself refuses every other opener with
  // ERROR_ACCESS_DENIED while this handle lives.
  port->handle.reset(::CreateFileW(win32::Utf8ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
  if (!port->handle.valid()) {
    Failed();
    return nullptr;
  }
  port->readEvent = ManualResetEvent();
  port->writeEvent = ManualResetEvent();
  port->waitEvent = ManualResetEvent();
  port->writeStop = ManualResetEvent();
  if (!port->readEvent.valid() || !port->writeEvent.valid() || !port->waitEvent.valid() ||
      !port->writeStop.valid()) {
    Failed();
    return nullptr;
  }
  // Lines a previous user left raised go down at once, before the settings
  // hold them off; a port without modem lines refuses, which is fine.
  ::EscapeCommFunction(port->handle.get(), CLRDTR);
  ::EscapeCommFunction(port->handle.get(), CLRRTS);
  // Each read sets its own time limits again (SerialTimeouts.h).
  win32::ReadsReturnAtOnce(port->handle.get());
  return port;
}

// What stands behind a released handle: no system handle, so every call
// fails with ERROR_INVALID_HANDLE, and a write stop already set, so a write
// fails at once as a stopped one does.
std::shared_ptr<SerialPort> ReleasedPort() {
  auto port = std::make_shared<SerialPort>();
  port->writeStop = ManualResetEvent();
  if (port->writeStop.valid()) ::SetEvent(port->writeStop.get());
  return port;
}

}  // namespace

SerialHandle SerialOpen(int comNumber) {
  std::shared_ptr<SerialPort> port = OpenPort(comNumber);
  if (!port) return kInvalidSerialHandle;
  return win32::AddPort(std::move(port));
}

bool SerialRelease(SerialHandle handle) {
  const std::shared_ptr<SerialPort> gone = win32::ReplacePort(handle, ReleasedPort());
  if (!gone) return Failed(ERROR_INVALID_HANDLE);
  // Ends what still waits on the device; the system handle closes as the
  // last thread that found the port lets go of it.
  ::SetEvent(gone->writeStop.get());
  EndModemWait(*gone);
  ::CancelIoEx(gone->handle.get(), nullptr);
  return true;
}

bool SerialReopen(SerialHandle handle, int comNumber) {
  if (!FindPort(handle)) return Failed(ERROR_INVALID_HANDLE);
  std::shared_ptr<SerialPort> port = OpenPort(comNumber);
  if (!port) return false;
  if (!win32::ReplacePort(handle, std::move(port))) return Failed(ERROR_INVALID_HANDLE);
  return true;
}

bool SerialGetState(SerialHandle handle, DeviceControlBlock& dcb) {
  const auto port = FindPort(handle);
  if (!port) return Failed(ERROR_INVALID_HANDLE);
  DCB state{};
  state.DCBlength = sizeof state;
  if (!::GetCommState(port->handle.get(), &state)) return Failed();
  WithLineStates(*port, state);
  std::memcpy(static_cast<void*>(&dcb), &state, sizeof dcb);
  return true;
}

bool SerialSetState(SerialHandle handle, const DeviceControlBlock& dcb) {
  const auto port = FindPort(handle);
  if (!port) return Failed(ERROR_INVALID_HANDLE);
  DCB previous{};
  previous.DCBlength = sizeof previous;
  if (!::GetCommState(port->handle.get(), &previous)) return Failed();
  DCB state{};
  std::memcpy(&state, &dcb, sizeof state);
  state.DCBlength = sizeof state;
  // A driver may report the two characters equal (none set yet), and the
  // system refuses a DCB that carries them so, whether or not XON/XOFF is on.
  if (state.XonChar == state.XoffChar) {
    const DeviceControlBlock usual;  // DC1 and DC3
    state.XonChar = usual.XonChar;
    state.XoffChar = usual.XoffChar;
  }
  // SetCommState hands the DCB to the driver in several requests, and one
  // that is refused may leave those before it applied: the previous line
  // goes back whole. What the device made of a change it took is for the
  // serial unit to read back (SerialGetState) and judge.
  if (!::SetCommState(port->handle.get(), &state)) {
    const DWORD error = ::GetLastError();
    ::SetCommState(port->handle.get(), &previous);
    return Failed(error);
  }
  FollowControlModes(*port, dcb.Flags);
  return true;
}

bool SerialSetupQueues(SerialHandle handle, std::uint32_t inputSize, std::uint32_t outputSize) {
  const auto port = FindPort(handle);
  if (!port) return Failed(ERROR_INVALID_HANDLE);
  if (!::SetupComm(port->handle.get(), inputSize, outputSize)) return Failed();
  return true;
}

bool SerialInQueue(SerialHandle handle, std::uint32_t& waiting) {
  waiting = 0;
  const auto port = FindPort(handle);
  if (!port) return Failed(ERROR_INVALID_HANDLE);
  const std::uint32_t kept = port->HasPending() ? 1 : 0;
  DWORD queued = 0;
  if (!DriverQueue(*port, queued)) {
    if (kept == 0) return Failed();
    queued = 0;  // the byte a pause kept is still there to be read
  }
  waiting = queued + kept;
  return true;
}

bool SerialRead(SerialHandle handle, void* buffer, std::uint32_t count, std::uint32_t& read) {
  read = 0;
  const auto port = FindPort(handle);
  if (!port) return Failed(ERROR_INVALID_HANDLE);
  if (count == 0) return true;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  if (port->TakePending(bytes[0])) read = 1;

  // Only bytes already waiting: an overlapped read of more than that would
  // wait for the line.
  DWORD queued = 0;
  if (!DriverQueue(*port, queued)) return read > 0 ? true : Failed();
  const DWORD ask = queued < count - read ? queued : count - read;
  if (ask == 0) return true;
  DWORD got = 0;
  const bool done = ReadWaiting(*port, bytes + read, ask, got);
  read += got;
  if (!done && read == 0) return Failed();
  return true;
}

bool SerialWrite(SerialHandle handle, const void* buffer, std::uint32_t count, std::uint32_t& written) {
  return WriteWaiting(handle, buffer, count, written, INFINITE);
}

bool SerialWriteWithin(SerialHandle handle, const void* buffer, std::uint32_t count, std::uint32_t& written,
                       unsigned limitMs) {
  return WriteWaiting(handle, buffer, count, written, limitMs);
}

// FlushFileBuffers would wait for the queue too, but nothing could end it:
// the queue is looked at every few milliseconds beside the write stop.
bool SerialDrain(SerialHandle handle, unsigned limitMs) {
  const auto port = FindPort(handle);
  if (!port) return Failed(ERROR_INVALID_HANDLE);
  for (unsigned waited = 0;; waited += kDrainLookMs) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(port->handle.get(), &errors, &status)) return Failed();
    if (status.cbOutQue == 0) return true;
    if (waited >= limitMs || ::WaitForSingleObject(port->writeStop.get(), kDrainLookMs) == WAIT_OBJECT_0) break;
  }
  return Failed(ERROR_OPERATION_ABORTED);
}

bool SerialStopWrites(SerialHandle handle) {
  const auto port = FindPort(handle);
  if (!port) return Failed(ERROR_INVALID_HANDLE);
  if (!::SetEvent(port->writeStop.get())) return Failed();
  return true;
}

bool SerialModemStatus(SerialHandle handle, std::uint32_t& status) {
  status = 0;
  const auto port = FindPort(handle);
  if (!port) return Failed(ERROR_INVALID_HANDLE);
  DWORD lines = 0;
  if (!::GetCommModemStatus(port->handle.get(), &lines)) {
    // A driver that cannot report the lines (Wine's on a pseudo-terminal
    // answers ERROR_NOT_SUPPORTED) is a device without them.
    const DWORD error = ::GetLastError();
    return Failed(error == ERROR_NOT_SUPPORTED ? ERROR_INVALID_FUNCTION : error);
  }
  // The MS_*_ON bits are the layout of the serial layer's kModem* bits.
  status = static_cast<std::uint32_t>(lines) & (kModemCts | kModemDsr | kModemRing | kModemCarrier);
  return true;
}

bool SerialModemEvents(SerialHandle handle, ModemEventCounts& counts) {
  const auto port = FindPort(handle);
  if (!port) return Failed(ERROR_INVALID_HANDLE);
  std::lock_guard<std::mutex> guard(port->modemLock);
  if (!WatchModemEvents(*port)) return Failed(ERROR_INVALID_FUNCTION);
  counts = port->modemCounts;
  return true;
}

bool SerialSetControlLine(SerialHandle handle, ControlLine line, bool on) {
  const auto port = FindPort(handle);
  if (!port) return Failed(ERROR_INVALID_HANDLE);
  const DWORD function = line == ControlLine::kDtr ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS);
  if (!::EscapeCommFunction(port->handle.get(), function)) {
    const DWORD error = ::GetLastError();
    return Failed(error == ERROR_NOT_SUPPORTED ? ERROR_INVALID_FUNCTION : error);
  }
  return true;
}

bool SerialSetBreak(SerialHandle handle, bool on) {
  const auto port = FindPort(handle);
  if (!port) return Failed(ERROR_INVALID_HANDLE);
  const BOOL done = on ? ::SetCommBreak(port->handle.get()) : ::ClearCommBreak(port->handle.get());
  if (!done) return Failed();
  return true;
}

bool SerialPurge(SerialHandle handle, bool input, bool output) {
  const auto port = FindPort(handle);
  if (!port) return Failed(ERROR_INVALID_HANDLE);
  const DWORD queues = (input ? PURGE_RXCLEAR : 0) | (output ? PURGE_TXCLEAR : 0);
  if (queues == 0) return true;
  // The byte a pause kept was received and not yet read: it goes too.
  std::uint8_t kept = 0;
  if (input) static_cast<void>(port->TakePending(kept));
  if (!::PurgeComm(port->handle.get(), queues)) return Failed();
  return true;
}

bool SerialClose(SerialHandle handle) {
  const auto port = win32::RemovePort(handle);
  if (!port) return Failed(ERROR_INVALID_HANDLE);
  if (!port->handle.valid()) return true;  // released: nothing of the system's left
  EndModemWait(*port);
  if (!::CloseHandle(port->handle.release())) return Failed();
  return true;
}

}  // namespace platform
