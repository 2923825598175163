#pragma once

#include <memory>

#include "platform/SerialDevice.h"
#include "platform/win32/Windows.h"

namespace platform::win32 {

// What ends the writes on one open port for good: a manual-reset event that
// a writer waits on beside its write and that is never reset, so a stop
// that comes before the wait is seen by it just as one that comes during it.
//
// The stops of the open ports by the serial unit's handle: SerialOpen adds
// one, SerialClose removes it. Every access holds the table's lock; a
// writer keeps its stop alive through the pointer it got.
void AddWriteStop(SerialHandle port, std::shared_ptr<UniqueHandle> stop);
std::shared_ptr<UniqueHandle> FindWriteStop(SerialHandle port);
void RemoveWriteStop(SerialHandle port);

}  // namespace platform::win32
