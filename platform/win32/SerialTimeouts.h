#pragma once

#include "platform/win32/Windows.h"

namespace platform::win32 {

// A port's handle holds one set of time limits for all its reads, and the
// two kinds of read want different ones, so each sets its own before it
// starts (both run on the port's reading thread only). Writes have no time
// limit in either: SerialStopWrites ends a write that waits for ever.

// A data read asks only for the bytes the driver reported waiting, and
// comes back at once with what is there, even with none: a driver that
// reported more than it holds cannot keep it waiting for the rest.
inline bool ReadsReturnAtOnce(HANDLE port) {
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  return ::SetCommTimeouts(port, &timeouts) != FALSE;
}

// A pause's one-byte read is there to wait for the next byte, for as long
// as the pause lasts (the pause cancels it at its end).
inline bool ReadsWaitForAll(HANDLE port) {
  COMMTIMEOUTS timeouts{};
  return ::SetCommTimeouts(port, &timeouts) != FALSE;
}

}  // namespace platform::win32
