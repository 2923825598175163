#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "bridge/DevicePresenceControl.h"
#include "bridge/DeviceReturn.h"
#include "bridge/DeviceWriter.h"
#include "bridge/SerialLineControl.h"
#include "net/IdTCPServer.h"
#include "platform/SerialDevice.h"
#include "telnet/ComPortServer.h"

// One client of a bridge that speaks telnet with the COM port option: the
// protocol's state for that connection, its view of the serial port and the
// writer of its data to the device. Made when the connection is served and
// dropped when it ends; the bridge shares it between the connection's
// thread and its worker.
class TTelnetSession {
 public:
  // dump shows the client's data on the console as it is queued for the
  // device; presence: whether the device is there, which the modem lines
  // tell.
  TTelnetSession(platform::SerialHandle handle, TIdContext* context,
                 std::function<void(const std::vector<std::uint8_t>&)> dump, const TDeviceReturn& presence)
      : fContext(context),
        fWriter(handle),
        fControl(handle, fWriter, fReadLock, std::move(dump)),
        fPresence(fControl, presence),
        fServer(fPresence) {}
  TTelnetSession(const TTelnetSession&) = delete;
  TTelnetSession& operator=(const TTelnetSession&) = delete;

  // The connection it belongs to: compared, and used only while the server's
  // Contexts list, locked, still holds it.
  TIdContext* Context() const { return fContext; }
  TSerialLineControl& Control() { return fControl; }
  telnet::ComPortServer& Server() { return fServer; }
  // Held by the worker while it reads device data and sends it to this
  // client, and by a purge of the receive buffer while it flushes: what was
  // read before a purge reaches the client before the purge's answer.
  std::mutex& ReadLock() { return fReadLock; }

 private:
  TIdContext* const fContext;
  std::mutex fReadLock;
  TDeviceWriter fWriter;
  TSerialLineControl fControl;       // refers to fWriter and fReadLock, declared before it
  TDevicePresenceControl fPresence;  // refers to fControl, declared before it
  telnet::ComPortServer fServer;     // refers to fPresence, declared before it
};
