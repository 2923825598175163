#pragma once

#include <climits>
#include <cstdint>

#include "platform/SerialDevice.h"
#include "platform/Socket.h"

namespace platform::posix {

// The descriptor behind a handle that the portable headers carry as a
// number. A serial handle is 32 bits wide, so the invalid one (all bits
// set) and any number beyond an int give -1, which poll skips and every
// other call refuses with EBADF.
inline int Fd(SerialHandle handle) {
  if (handle == kInvalidSerialHandle || handle > static_cast<SerialHandle>(INT_MAX)) return -1;
  return static_cast<int>(handle);
}

// A socket or console handle: wide enough for a Windows handle, while a
// descriptor always fits an int.
inline int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

inline int Fd(const Socket& s) { return Fd(s.Native()); }

}  // namespace platform::posix
