#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "bridge/VelmarTCPBridge.h"
#include "control/BridgeProtocol.h"
#include "net/IdTCPServer.h"
#include "platform/ComNumber.h"
#include "platform/ListenAddress.h"
#include "serial/PortSettings.h"

// The line settings of every COM number, index n for COM n (index 0 unused);
// a number the configuration does not name holds the defaults.
using TPortSettingsTable = std::array<TPortSettings, platform::kHighestComNumber + 1>;

// The control server: listens on the control port, carries out the control
// messages and keeps the table of bridges.
//
// Locking: fTableLock guards PortThreads and fClosing for one command's work
// on the table.
// Lock order: docs/DEVELOPING.md, "Threads and locks".
class TMainServer {
 public:
  // Starts listening on the control port, on `addresses` only unless there
  // is none; the bridges listen on the same addresses, and the bridge of
  // COM n opens its port with portSettings[n]. Raises EIdCouldNotBindSocket
  // when the port is taken. Writes no console line.
  explicit TMainServer(std::uint16_t listenPort, std::vector<platform::ListenAddress> addresses = {},
                       const TPortSettingsTable& portSettings = {});
  TMainServer(const TMainServer&) = delete;
  TMainServer& operator=(const TMainServer&) = delete;

 protected:
  // Slot n holds the bridge of COM n, also after it has ended by itself;
  // slot 0 is never used.
  std::array<std::shared_ptr<TVelmarTCPBridge>, platform::kHighestComNumber + 1> PortThreads;

 private:
  // Slot n holds the bridge of COM n that the last close told to end, until
  // the next open of COM n hands it to the new bridge, which waits for it to
  // let go of the port and the device. Weak: an ended bridge is not kept
  // alive (with its descriptors) for an open that may never come. Guarded
  // by fTableLock.
  std::array<std::weak_ptr<TVelmarTCPBridge>, platform::kHighestComNumber + 1> fClosing;

  void ServerExecute(TIdContext* AContext);
  void StopAll();
  void ListPorts(TIdContext* AContext);
  void OpenBridge(std::uint16_t comNumber);
  void CloseBridge(std::uint16_t comNumber);
  void StatusListing();

  std::uint16_t fPort;
  const std::vector<platform::ListenAddress> fAddresses;
  // Set by the constructor and only read afterwards: no lock.
  const TPortSettingsTable fPortSettings;
  std::unique_ptr<TIdTCPServer> fServer;
  std::mutex fTableLock;
};
