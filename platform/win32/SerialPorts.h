#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/SerialDevice.h"
#include "platform/win32/Windows.h"

namespace platform::win32 {

// An open COM port. The handle is overlapped, so that a bridge's pause can
// wait for the next byte together with its wake event (SerialWait); reads
// and writes wait for their own completion and so look synchronous to the
// serial unit.
//
// Threads: one reads (the bridge: SerialInQueue, SerialRead, SerialWait),
// another writes (the bridge's connection thread: SerialWrite); each has an
// event of its own. `pendingLock` guards the byte that a pause's read took.
struct SerialPort {
  UniqueHandle handle;
  UniqueHandle readEvent;   // reading thread only
  UniqueHandle writeEvent;  // writing thread only
  UniqueHandle waitEvent;   // the pause's one-byte read, reading thread only
  // What ends the writes on this port for good: a manual-reset event that a
  // writer waits on beside its write and that is never reset, so a stop that
  // comes before the wait is seen by it just as one that comes during it.
  // Made before the port is listed and never replaced; any thread sets it.
  UniqueHandle writeStop;
  // The modem events, counted from an overlapped WaitCommEvent (EV_CTS,
  // EV_DSR, EV_RING, EV_RLSD) that is kept pending and looked at, never
  // waited for: the driver records what happens between a completion and
  // the next wait, so no change is missed between two looks. All guarded
  // by modemLock; SerialClose cancels the wait before the handle goes.
  std::mutex modemLock;
  UniqueHandle modemEvent;
  OVERLAPPED modemWait{};
  DWORD modemMask = 0;
  bool modemWatched = false;  // the event mask has been set
  bool modemWaiting = false;  // modemWait is pending
  bool modemUnsupported = false;
  ModemEventCounts modemCounts;
  std::mutex pendingLock;
  bool hasPending = false;   // guarded by pendingLock
  std::uint8_t pending = 0;  // guarded by pendingLock

  // Hands over the byte a pause kept, if any: it came before everything
  // still in the driver's queue.
  bool TakePending(std::uint8_t& byte);
  void KeepPending(std::uint8_t byte);
  bool HasPending();
};

// The open ports by the SerialHandle that the serial unit holds: a number
// of the table's own, never given twice, so that a handle kept for a port
// that went away (ReplacePort) cannot meet a system handle that the system
// has given out again meanwhile.
SerialHandle AddPort(std::shared_ptr<SerialPort> port);
std::shared_ptr<SerialPort> FindPort(SerialHandle handle);
std::shared_ptr<SerialPort> RemovePort(SerialHandle handle);
// Puts another port behind a handle in the table and answers the one it
// held (nullptr, and nothing changes, for a handle not in the table). A
// thread that found the old one keeps it until it lets go.
std::shared_ptr<SerialPort> ReplacePort(SerialHandle handle, std::shared_ptr<SerialPort> port);

}  // namespace platform::win32
