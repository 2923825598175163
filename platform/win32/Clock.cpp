#include "platform/Clock.h"

#include "platform/win32/Windows.h"

namespace platform {

LocalMillis NowLocal() {
  SYSTEMTIME local{};
  ::GetLocalTime(&local);
  // Counted as a file time (100 ns steps since 1601) only to subtract two
  // readings: the local date and time, not UTC.
  FILETIME asFileTime{};
  ::SystemTimeToFileTime(&local, &asFileTime);
  ULARGE_INTEGER ticks{};
  ticks.LowPart = asFileTime.dwLowDateTime;
  ticks.HighPart = asFileTime.dwHighDateTime;
  return static_cast<LocalMillis>(ticks.QuadPart / 10000);
}

void SleepMs(unsigned milliseconds) {
  // Not alertable: a queued asynchronous call neither runs inside the
  // caller's pause nor ends it early; the pause is slept whole.
  ::Sleep(milliseconds);
}

}  // namespace platform
