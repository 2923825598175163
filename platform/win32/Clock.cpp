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
  // Alertable: a queued asynchronous call may end the sleep early, which
  // only brings the caller's next step forward.
  ::SleepEx(milliseconds, TRUE);
}

}  // namespace platform
