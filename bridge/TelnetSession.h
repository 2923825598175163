#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "bridge/DevicePresenceControl.h"
#include "bridge/DeviceReturn.h"
#include "bridge/SerialLineControl.h"
#include "net/IdTCPServer.h"
#include "platform/SerialDevice.h"
#include "telnet/ComPortServer.h"

// One client of a bridge that speaks telnet with the COM port option: the
// protocol's state for that connection and its view of the serial port.
// Made when the connection is served and dropped when it ends; the bridge
// shares it between the connection's thread and its worker.
class TTelnetSession {
 public:
  // presence: whether the device is there, which the modem lines tell.
  TTelnetSession(platform::SerialHandle handle, TIdContext* context,
                 std::function<void(const std::vector<std::uint8_t>&)> writeData, const TDeviceReturn& presence)
      : fContext(context),
        fControl(handle, std::move(writeData)),
        fPresence(fControl, presence),
        fServer(fPresence) {}
  TTelnetSession(const TTelnetSession&) = delete;
  TTelnetSession& operator=(const TTelnetSession&) = delete;

  // The connection it belongs to: compared, and used only while the server's
  // Contexts list, locked, still holds it.
  TIdContext* Context() const { return fContext; }
  TSerialLineControl& Control() { return fControl; }
  telnet::ComPortServer& Server() { return fServer; }

 private:
  TIdContext* const fContext;
  TSerialLineControl fControl;
  TDevicePresenceControl fPresence;  // refers to fControl, declared before it
  telnet::ComPortServer fServer;     // refers to fPresence, declared before it
};
