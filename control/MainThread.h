#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "bridge/VelmarTCPBridge.h"
#include "net/IdTCPServer.h"

// The control server: listens on the control port, carries out the control
// messages and keeps the table of bridges.
class TMainServer {
 public:
  // Starts listening on the control port; raises EIdCouldNotBindSocket when
  // the port is taken. Writes no console line.
  explicit TMainServer(std::uint16_t listenPort);
  TMainServer(const TMainServer&) = delete;
  TMainServer& operator=(const TMainServer&) = delete;

 protected:
  // Slot n holds the bridge of COM n; slot 0 is never used. Guarded by
  // fTableLock, which is held for one command's work on the table.
  std::array<std::shared_ptr<TVelmarTCPBridge>, 256> PortThreads;

 private:
  void ServerExecute(TIdContext* AContext);

  std::uint16_t fPort;
  std::unique_ptr<TIdTCPServer> fServer;
  std::mutex fTableLock;
};
