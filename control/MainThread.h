#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "bridge/VelmarTCPBridge.h"
#include "control/BridgeProtocol.h"
#include "net/IdTCPServer.h"
#include "platform/ListenAddress.h"

// The control server: listens on the control port, carries out the control
// messages and keeps the table of bridges.
//
// Locking: fTableLock guards PortThreads for one command's work on the table.
// ActivityLock is never taken while it is held; console calls may be made
// under it (the console lock is innermost).
class TMainServer {
 public:
  // Starts listening on the control port, on `addresses` only unless there
  // is none; the bridges listen on the same addresses. Raises
  // EIdCouldNotBindSocket when the port is taken. Writes no console line.
  explicit TMainServer(std::uint16_t listenPort, std::vector<platform::ListenAddress> addresses = {});
  TMainServer(const TMainServer&) = delete;
  TMainServer& operator=(const TMainServer&) = delete;

 protected:
  // Slot n holds the bridge of COM n, also after it has ended by itself;
  // slot 0 is never used.
  std::array<std::shared_ptr<TVelmarTCPBridge>, 256> PortThreads;

 private:
  void ServerExecute(TIdContext* AContext);
  void StopAll();
  void ListPorts(TIdContext* AContext);
  void OpenBridge(std::uint16_t comNumber);
  void CloseBridge(std::uint16_t comNumber);
  void StatusListing();

  std::uint16_t fPort;
  const std::vector<platform::ListenAddress> fAddresses;
  std::unique_ptr<TIdTCPServer> fServer;
  std::mutex fTableLock;
};
