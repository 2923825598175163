#include "platform/SerialWait.h"

#include "platform/win32/SerialPorts.h"
#include "platform/win32/SerialTimeouts.h"

namespace platform {

namespace {

using win32::SerialPort;

// What one pause's read of the next byte came to.
enum class ReadEnd { kByte, kNothing, kBroken };

// Ends the pause's outstanding read: cancels it if it still runs, waits for
// its end, and keeps its byte if one came meanwhile.
ReadEnd FinishRead(SerialPort& port, OVERLAPPED& overlapped, std::uint8_t& byte, bool cancel) {
  if (cancel) ::CancelIoEx(port.handle.get(), &overlapped);
  DWORD got = 0;
  const BOOL done = ::GetOverlappedResult(port.handle.get(), &overlapped, &got, TRUE);
  // A driver may end a cancelled read as cancelled and still report the
  // byte it had moved: that byte was taken from the line and is kept.
  if (got == 1) {
    port.KeepPending(byte);
    return ReadEnd::kByte;
  }
  if (!done && ::GetLastError() == ERROR_OPERATION_ABORTED) return ReadEnd::kNothing;
  // A read that ends with no byte and no cancel, or with another error (the
  // device gone ends it with 109), would do so again at once.
  return ReadEnd::kBroken;
}

}  // namespace

// An auto-reset event: Wake sets it, the wait that sees it consumes it.
struct SerialWait::State {
  win32::UniqueHandle wake{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
};

SerialWait::SerialWait() : fState(std::make_unique<State>()) {}

SerialWait::~SerialWait() = default;

SerialWait::Outcome SerialWait::Wait(SerialHandle device, unsigned milliseconds) {
  const HANDLE wake = fState->wake.get();
  const auto sleepOut = [&](DWORD ms) {
    if (wake == nullptr) {
      ::Sleep(ms);
      return Outcome::kTimeout;
    }
    return ::WaitForSingleObject(wake, ms) == WAIT_OBJECT_0 ? Outcome::kWoken : Outcome::kTimeout;
  };
  const std::shared_ptr<SerialPort> port = win32::FindPort(device);
  if (!port) return sleepOut(milliseconds);
  if (wake != nullptr && ::WaitForSingleObject(wake, 0) == WAIT_OBJECT_0) return Outcome::kWoken;

  DWORD queued = 0;
  DWORD errors = 0;
  COMSTAT status{};
  if (port->HasPending()) return Outcome::kInput;
  if (::ClearCommError(port->handle.get(), &errors, &status)) queued = status.cbInQue;
  if (queued > 0) return Outcome::kInput;

  // The next byte, read ahead: WaitCommEvent cannot be relied on (Wine does
  // not support it on every device), and a read ends as the byte comes. Its
  // time limits make it wait for that byte; should they not take, the read
  // ends at once with nothing and the pause is slept out.
  const ULONGLONG started = ::GetTickCount64();
  win32::ReadsWaitForAll(port->handle.get());
  std::uint8_t byte = 0;
  OVERLAPPED overlapped{};
  overlapped.hEvent = port->waitEvent.get();
  if (!::ReadFile(port->handle.get(), &byte, 1, nullptr, &overlapped) && ::GetLastError() != ERROR_IO_PENDING) {
    return sleepOut(milliseconds);  // a device that cannot be read: the pause is slept out
  }
  HANDLE watched[2] = {overlapped.hEvent, wake};
  const DWORD count = wake != nullptr ? 2 : 1;
  const DWORD result = ::WaitForMultipleObjects(count, watched, FALSE, milliseconds);
  const ReadEnd end = FinishRead(*port, overlapped, byte, result != WAIT_OBJECT_0);
  if (end == ReadEnd::kByte) return Outcome::kInput;
  if (result == WAIT_OBJECT_0 + 1) return Outcome::kWoken;
  if (end == ReadEnd::kBroken) {
    const ULONGLONG spent = ::GetTickCount64() - started;
    return spent >= milliseconds ? Outcome::kTimeout : sleepOut(static_cast<DWORD>(milliseconds - spent));
  }
  return Outcome::kTimeout;
}

void SerialWait::Wake() {
  if (fState->wake.valid()) ::SetEvent(fState->wake.get());
}

}  // namespace platform
