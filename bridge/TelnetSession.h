#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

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
  TTelnetSession(platform::SerialHandle handle, TIdContext* context,
                 std::function<void(const std::vector<std::uint8_t>&)> writeData)
      : fContext(context), fControl(handle, std::move(writeData)), fServer(fControl) {}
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
  telnet::ComPortServer fServer;  // refers to fControl, declared before it
};
