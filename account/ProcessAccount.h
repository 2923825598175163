#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "account/BridgeAccount.h"
#include "platform/ComNumber.h"

// The control messages, as the account counts them.
enum class TControlCount : std::uint8_t { kList, kOpen, kClose, kAlive, kStop, kOther };
inline constexpr std::size_t kControlCountKinds = 6;
// "list", "open", "close", "alive", "stop", "other".
const char* ControlCountName(TControlCount kind);

// A COM number the configuration names, and its device.
struct TConfiguredPort {
  int com = 0;
  std::string device;
};

// One reading of the whole process.
struct TProcessSnapshot {
  std::int64_t startMs = 0;
  std::int64_t nowMs = 0;
  std::int64_t watchdogSecondsLeft = 0;
  std::uint16_t controlPort = 0;
  std::uint64_t consoleLinesDropped = 0;
  std::array<std::uint64_t, kControlCountKinds> controlMessages{};
  std::vector<TConfiguredPort> configured;  // by COM number
  std::vector<TBridgeSnapshot> bridges;     // the latest bridge of each COM number that had one
};

// The one account of what the process is doing: what the control server and
// the bridges write, and what a reader takes in one Snapshot. Made before any
// thread starts; lives until the process ends.
//
// Threads: Describe before the control server starts; the rest from any
// thread. The bridge table of the account has a lock of its own, taken
// when a bridge is opened and when a snapshot is taken, never on the data
// path.
class TProcessAccount {
 public:
  TProcessAccount();
  TProcessAccount(const TProcessAccount&) = delete;
  TProcessAccount& operator=(const TProcessAccount&) = delete;

  // What the account cannot see by itself: the control port, the ports the
  // configuration names, how many console lines were dropped and how many
  // seconds the watchdog leaves.
  struct TSources {
    std::uint16_t controlPort = 0;
    std::vector<TConfiguredPort> configured;
    std::function<std::uint64_t()> consoleLinesDropped;
    std::function<std::int64_t()> watchdogSecondsLeft;
  };
  void Describe(TSources sources);

  void CountControlMessage(TControlCount kind) {
    fControlMessages[static_cast<std::size_t>(kind)].fetch_add(1, std::memory_order_relaxed);
  }

  // A bridge opened for its COM number: it replaces the one before.
  void BridgeOpened(std::shared_ptr<TBridgeAccount> bridge);
  // The latest bridge of COM n; null when there never was one.
  std::shared_ptr<TBridgeAccount> Bridge(int com) const;

  TProcessSnapshot Snapshot() const;

 private:
  const std::int64_t fStartMs;
  TSources fSources;  // written by Describe before any other thread runs
  std::array<std::atomic<std::uint64_t>, kControlCountKinds> fControlMessages{};
  mutable std::mutex fLock;
  std::array<std::shared_ptr<TBridgeAccount>, platform::kHighestComNumber + 1> fBridges;  // guarded by fLock
};
