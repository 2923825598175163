#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/SerialDevice.h"
#include "serial/SComm.h"

// Whether a failure on an open device (a last-error code of the serial
// layer) means that the device has gone away: a hang-up or I/O error on
// Linux (EIO, ENXIO, ENODEV), and what Windows drivers answer for a port
// that was pulled out (ERROR_BAD_COMMAND, ERROR_DEVICE_REMOVED,
// ERROR_GEN_FAILURE, ERROR_ACCESS_DENIED or ERROR_INVALID_HANDLE on a port
// that was open, ERROR_OPERATION_ABORTED for what was pending).
bool MeansDeviceGone(std::uint32_t error);

// A bridge's device that goes away while the bridge runs (a USB adapter
// pulled out) and comes back. The bridge keeps its port and its client:
// the device is let go, so that the system can free it, and looked for
// again through its name until it is back, then opened with the line that
// was in force. Meanwhile the client's bytes are dropped (and counted), and
// an RFC 2217 client sees DSR and CD down.
//
// Threads: Pass belongs to the bridge's worker; Gone, Departures and
// NoteLine may be called from any thread; Dropped from the connection's.
class TDeviceReturn {
 public:
  // How long a device whose name leads to a node that cannot be opened
  // waits before it is tried again; one whose name leads nowhere is looked
  // for on every pass.
  static constexpr std::chrono::milliseconds kLookAgain{100};

  explicit TDeviceReturn(std::uint16_t comPort) : fComPort(comPort) {}
  TDeviceReturn(const TDeviceReturn&) = delete;
  TDeviceReturn& operator=(const TDeviceReturn&) = delete;

  // Once per pass of the worker, on the open record `com`: answers whether
  // the device is there for this pass, with the bytes that wait on it in
  // `waiting` (0 otherwise). A device whose input queue can no longer be
  // asked for, with an error that means it has gone, is released
  // (CommRelease) and one console line says so; while it is away, a pass
  // looks for it again (see kLookAgain), and one that finds it back
  // reopens it (CommReopen) and says so too.
  bool Pass(TComm& com, std::int32_t& waiting);

  bool Gone() const { return fGone.load(); }
  // How many times the device has gone away since the bridge opened it.
  std::uint32_t Departures() const { return fDepartures.load(); }

  // The line the device is to be opened with when it comes back: noted at
  // the first open and whenever a client's request or its end may have
  // changed it.
  void NoteLine(const platform::DeviceControlBlock& line);

  // Bytes from the client that the device did not take, `error` the
  // failure of the write. While the device is away, or when the failure
  // says it has just gone, one console line tells how many were dropped and
  // the answer is true (the worker may not know yet).
  bool Dropped(std::size_t count, std::uint32_t error);

 private:
  void Leave(TComm& com);
  bool LookAgain(TComm& com);
  platform::DeviceControlBlock Line();
  std::string Name() const;

  const std::uint16_t fComPort;
  std::atomic<bool> fGone{false};
  std::atomic<std::uint32_t> fDepartures{0};
  // Worker only: when an absent device is next looked for.
  std::chrono::steady_clock::time_point fNextLook{};
  std::mutex fLineLock;
  platform::DeviceControlBlock fLine;  // guarded by fLineLock
};
