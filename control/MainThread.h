#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "account/ProcessAccount.h"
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
  // when the port is taken. Writes no console line. The control messages
  // and every bridge opened are kept in `account` (one of its own when
  // none is given).
  explicit TMainServer(std::uint16_t listenPort, std::vector<platform::ListenAddress> addresses = {},
                       const TPortSettingsTable& portSettings = {},
                       std::shared_ptr<TProcessAccount> account = nullptr);
  TMainServer(const TMainServer&) = delete;
  TMainServer& operator=(const TMainServer&) = delete;

 public:
  // Opens a bridge for COM n as the open message does, unless its slot is
  // taken: then nothing happens (the message would end the process) and
  // the answer is false. For a view that offers opens.
  bool OpenIfFree(std::uint16_t comNumber);
  // Closes the bridge of COM n as the close message does.
  void Close(std::uint16_t comNumber) { CloseBridge(comNumber); }
  const std::shared_ptr<TProcessAccount>& Account() const { return fAccount; }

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
  // When the slot is taken: ends the process (endIfTaken), or answers false.
  bool OpenBridge(std::uint16_t comNumber, bool endIfTaken = true);
  void CloseBridge(std::uint16_t comNumber);
  void StatusListing();

  std::uint16_t fPort;
  const std::vector<platform::ListenAddress> fAddresses;
  // Set by the constructor and only read afterwards: no lock.
  const TPortSettingsTable fPortSettings;
  // Thread safe on its own; set by the constructor.
  const std::shared_ptr<TProcessAccount> fAccount;
  std::unique_ptr<TIdTCPServer> fServer;
  std::mutex fTableLock;
};
