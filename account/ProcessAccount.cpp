#include "account/ProcessAccount.h"

#include <utility>

const char* ControlCountName(TControlCount kind) {
  switch (kind) {
    case TControlCount::kList:
      return "list";
    case TControlCount::kOpen:
      return "open";
    case TControlCount::kClose:
      return "close";
    case TControlCount::kAlive:
      return "alive";
    case TControlCount::kStop:
      return "stop";
    case TControlCount::kOther:
      return "other";
  }
  return "other";
}

TProcessAccount::TProcessAccount() : fStartMs(AccountNowMs()) {}

void TProcessAccount::Describe(TSources sources) { fSources = std::move(sources); }

void TProcessAccount::BridgeOpened(std::shared_ptr<TBridgeAccount> bridge) {
  const int com = bridge->Com();
  if (com < 1 || com > platform::kHighestComNumber) return;
  std::lock_guard<std::mutex> guard(fLock);
  fBridges[static_cast<std::size_t>(com)] = std::move(bridge);
}

std::shared_ptr<TBridgeAccount> TProcessAccount::Bridge(int com) const {
  if (com < 1 || com > platform::kHighestComNumber) return nullptr;
  std::lock_guard<std::mutex> guard(fLock);
  return fBridges[static_cast<std::size_t>(com)];
}

TProcessSnapshot TProcessAccount::Snapshot() const {
  TProcessSnapshot snapshot;
  snapshot.startMs = fStartMs;
  snapshot.nowMs = AccountNowMs();
  snapshot.controlPort = fSources.controlPort;
  snapshot.configured = fSources.configured;
  if (fSources.consoleLinesDropped) snapshot.consoleLinesDropped = fSources.consoleLinesDropped();
  if (fSources.watchdogSecondsLeft) snapshot.watchdogSecondsLeft = fSources.watchdogSecondsLeft();
  for (std::size_t i = 0; i < kControlCountKinds; ++i) {
    snapshot.controlMessages[i] = fControlMessages[i].load(std::memory_order_relaxed);
  }
  // The bridges' own locks are taken after the table's is let go.
  std::vector<std::shared_ptr<TBridgeAccount>> bridges;
  {
    std::lock_guard<std::mutex> guard(fLock);
    for (const auto& bridge : fBridges) {
      if (bridge) bridges.push_back(bridge);
    }
  }
  for (const auto& bridge : bridges) snapshot.bridges.push_back(bridge->Snapshot());
  return snapshot;
}
