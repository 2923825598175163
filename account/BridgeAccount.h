#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "account/AccountClock.h"
#include "account/TrafficTap.h"
#include "platform/SerialDevice.h"

// What a bridge is doing, as its watchers see it.
enum class TBridgeState : std::uint8_t { kOpening, kServing, kWaiting, kDeviceGone, kEnded };

// "opening", "serving", "waiting", "device_gone" or "ended".
const char* BridgeStateName(TBridgeState state);

// The line a device runs with, in words.
struct TLineInForce {
  std::uint32_t baud = 0;
  unsigned dataBits = 8;
  std::string parity = "none";  // none, odd, even, mark, space
  std::string stopBits = "1";   // 1, 1.5, 2
  std::string flow = "none";    // none, rtscts, xonxoff
  bool operator==(const TLineInForce&) const = default;
};

// The line of a device control block as read back from the device.
TLineInForce LineInForceOf(const platform::DeviceControlBlock& dcb);

// One reading of a bridge's account, taken at once.
struct TBridgeSnapshot {
  int com = 0;
  std::uint16_t tcpPort = 0;
  std::string protocol;  // raw or rfc2217
  std::string device;
  TBridgeState state = TBridgeState::kOpening;
  std::string endReason;             // why it ended; empty while it runs
  std::optional<TLineInForce> line;  // none until the device is open
  // The control server's table still holds the bridge: an open of its COM
  // number would end the process. A close lets go of it; a bridge that
  // ended by itself keeps its place.
  bool inTable = true;
  bool hasClient = false;
  std::string clientAddress;
  std::int64_t clientSinceMs = 0;
  std::uint64_t bytesToDevice = 0;
  std::uint64_t bytesToClient = 0;
  std::uint64_t clientsServed = 0;
  std::uint64_t reopens = 0;
  std::uint64_t monitorMissed = 0;           // chunks the viewers of its traffic missed
  std::optional<std::int64_t> lastSerialMs;  // none before the first serial data
};

// The account one bridge keeps of itself: written by the bridge's threads,
// read by anyone through Snapshot. The counters are atomics, so the data
// path takes no lock for them; the client, the line and the end take a lock
// of their own, as they change only when a client comes or goes or the line
// is set.
class TBridgeAccount {
 public:
  TBridgeAccount(int com, std::uint16_t tcpPort, std::string protocol, std::string device);
  TBridgeAccount(const TBridgeAccount&) = delete;
  TBridgeAccount& operator=(const TBridgeAccount&) = delete;

  int Com() const { return fCom; }

  // The data path: any thread, no lock.
  void AddToDevice(std::size_t count) { fBytesToDevice.fetch_add(count, std::memory_order_relaxed); }
  void AddToClient(std::size_t count) { fBytesToClient.fetch_add(count, std::memory_order_relaxed); }
  void SerialDataAt(std::int64_t whenMs) { fLastSerialMs.store(whenMs, std::memory_order_relaxed); }

  // The device is open and clients are let in; it went away; it came back.
  void DeviceOpen();
  void DeviceGone();
  void DeviceBack();
  // A client was taken in, and left. Only the latest client counts as the
  // one served: a client taken over leaves after its successor came.
  void ClientIn(std::string address);
  void ClientOut(const std::string& address);
  void LineSet(const TLineInForce& line);
  // The bridge ended; the first reason given stays.
  void Ended(std::string why);
  // The control server's table let go of the bridge (close, stop).
  void LeftTable() { fInTable.store(false); }

  // Live traffic for viewers that attach to it.
  TTrafficTap& Traffic() { return fTraffic; }

  TBridgeSnapshot Snapshot() const;

 private:
  const int fCom;
  const std::uint16_t fTcpPort;
  const std::string fProtocol;
  const std::string fDevice;

  std::atomic<std::uint64_t> fBytesToDevice{0};
  std::atomic<std::uint64_t> fBytesToClient{0};
  std::atomic<std::int64_t> fLastSerialMs{-1};  // -1: no serial data yet
  std::atomic<std::uint64_t> fClientsServed{0};
  std::atomic<std::uint64_t> fReopens{0};
  std::atomic<bool> fDeviceOpen{false};
  std::atomic<bool> fDeviceGone{false};
  std::atomic<bool> fInTable{true};

  mutable std::mutex fLock;
  std::optional<TLineInForce> fLine;  // guarded by fLock
  std::string fClientAddress;         // guarded by fLock; empty: no client
  std::int64_t fClientSinceMs = 0;    // guarded by fLock
  bool fEnded = false;                // guarded by fLock
  std::string fEndReason;             // guarded by fLock

  TTrafficTap fTraffic;
};
