// Windows: Ctrl+C, Ctrl+Break and closing the console window turned into an
// event that a wait can watch. Fd() is POSIX only (combridge-vdev).
#include "tools/common/StopSignal.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <system_error>

namespace tools {

namespace {

// The handler runs on a thread of the system's and reaches only this.
HANDLE gStopped = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD /*event*/) {
  ::SetEvent(gStopped);
  return TRUE;
}

}  // namespace

StopSignal::StopSignal() {
  gStopped = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (gStopped == nullptr)
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreateEvent");
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopSignal::~StopSignal() {
  ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  ::CloseHandle(gStopped);
  gStopped = nullptr;
}

bool StopSignal::Raised() const { return SleepFor(std::chrono::milliseconds(0)); }

bool StopSignal::SleepFor(std::chrono::milliseconds time) const {
  return ::WaitForSingleObject(gStopped, static_cast<DWORD>(time.count())) == WAIT_OBJECT_0;
}

}  // namespace tools
