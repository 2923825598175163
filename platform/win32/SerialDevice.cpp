#include "platform/SerialDevice.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/win32/SerialPorts.h"

namespace platform {

namespace {

using win32::FindPort;
using win32::SerialPort;
using win32::UniqueHandle;

constexpr int kHighestComNumber = 255;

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

// One overlapped transfer, waited for to its end.
bool Transfer(const SerialPort& port, HANDLE event, bool write, void* data, DWORD count, DWORD& done) {
  done = 0;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  const BOOL started = write ? ::WriteFile(port.handle.get(), data, count, nullptr, &overlapped)
                             : ::ReadFile(port.handle.get(), data, count, nullptr, &overlapped);
  if (!started && ::GetLastError() != ERROR_IO_PENDING) return false;
  return ::GetOverlappedResult(port.handle.get(), &overlapped, &done, TRUE) != FALSE;
}

// Bytes waiting in the driver's input queue.
bool DriverQueue(const SerialPort& port, DWORD& waiting) {
  DWORD errors = 0;
  COMSTAT status{};
  if (!::ClearCommError(port.handle.get(), &errors, &status)) return false;
  waiting = status.cbInQue;
  return true;
}

}  // namespace

std::string ComDevicePath(int comNumber, const char* /*devicesDir*/) {
  if (comNumber < 1 || comNumber > kHighestComNumber) return {};
  return "\\\\.\\COM" + std::to_string(comNumber);
}

std::string ComDevicePath(int comNumber) { return ComDevicePath(comNumber, nullptr); }

SerialHandle SerialOpen(int comNumber) {
  const std::string path = ComDevicePath(comNumber);
  if (path.empty()) {
    SetLastError(kErrorFileNotFound);
    return kInvalidSerialHandle;
  }
  auto port = std::make_shared<SerialPort>();
  // Share mode 0: the system itself refuses every other opener with
  // ERROR_ACCESS_DENIED while this handle lives.
  port->handle.reset(::CreateFileW(win32::Utf8ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
  if (!port->handle.valid()) {
    Failed();
    return kInvalidSerialHandle;
  }
  port->readEvent = ManualResetEvent();
  port->writeEvent = ManualResetEvent();
  port->waitEvent = ManualResetEvent();
  if (!port->readEvent.valid() || !port->writeEvent.valid() || !port->waitEvent.valid()) {
    Failed();
    return kInvalidSerialHandle;
  }
  // Lines a previous user left raised go down at once, before the settings
  // hold them off; a port without modem lines refuses, which is fine.
  ::EscapeCommFunction(port->handle.get(), CLRDTR);
  ::EscapeCommFunction(port->handle.get(), CLRRTS);
  // No time limits: a read waits for as many bytes as it asks for. Data
  // reads ask only for bytes already waiting, and a pause's one-byte read is
  // to wait for the next byte; a write waits until the driver has it all.
  COMMTIMEOUTS timeouts{};
  ::SetCommTimeouts(port->handle.get(), &timeouts);
  return win32::AddPort(std::move(port));
}

bool SerialGetState(SerialHandle handle, DeviceControlBlock& dcb) {
  const auto port = FindPort(handle);
  if (!port) return Failed(ERROR_INVALID_HANDLE);
  DCB state{};
  state.DCBlength = sizeof state;
  if (!::GetCommState(port->handle.get(), &state)) return Failed();
  std::memcpy(static_cast<void*>(&dcb), &state, sizeof dcb);
  return true;
}

bool SerialSetState(SerialHandle handle, const DeviceControlBlock& dcb) {
  const auto port = FindPort(handle);
  if (!port) return Failed(ERROR_INVALID_HANDLE);
  DCB state{};
  std::memcpy(&state, &dcb, sizeof state);
  state.DCBlength = sizeof state;
  // The driver's answer decides; nothing is read back (Wine, for one,
  // answers success for a speed it cannot set and reports another).
  if (!::SetCommState(port->handle.get(), &state)) return Failed();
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
  if (!Transfer(*port, port->readEvent.get(), false, bytes + read, ask, got)) return read > 0 ? true : Failed();
  read += got;
  return true;
}

bool SerialWrite(SerialHandle handle, const void* buffer, std::uint32_t count, std::uint32_t& written) {
  written = 0;
  const auto port = FindPort(handle);
  if (!port) return Failed(ERROR_INVALID_HANDLE);
  auto* bytes = static_cast<std::uint8_t*>(const_cast<void*>(buffer));
  while (written < count) {
    DWORD put = 0;
    if (!Transfer(*port, port->writeEvent.get(), true, bytes + written, count - written, put)) return Failed();
    if (put == 0) return Failed(ERROR_WRITE_FAULT);  // would otherwise spin
    written += put;
  }
  return true;
}

bool SerialClose(SerialHandle handle) {
  const auto port = win32::RemovePort(handle);
  if (!port) return Failed(ERROR_INVALID_HANDLE);
  if (!::CloseHandle(port->handle.release())) return Failed();
  return true;
}

}  // namespace platform
