#include "account/BridgeAccount.h"

#include <iterator>
#include <utility>

const char* BridgeStateName(TBridgeState state) {
  switch (state) {
    case TBridgeState::kOpening:
      return "opening";
    case TBridgeState::kServing:
      return "serving";
    case TBridgeState::kWaiting:
      return "waiting";
    case TBridgeState::kDeviceGone:
      return "device_gone";
    case TBridgeState::kEnded:
      return "ended";
  }
  return "ended";
}

namespace {

const char* ParityName(std::uint8_t parity) {
  static constexpr const char* kNames[] = {"none", "odd", "even", "mark", "space"};
  return parity < std::size(kNames) ? kNames[parity] : "none";
}

const char* StopBitsName(std::uint8_t stopBits) {
  static constexpr const char* kNames[] = {"1", "1.5", "2"};
  return stopBits < std::size(kNames) ? kNames[stopBits] : "1";
}

const char* FlowName(std::uint32_t flags) {
  if (flags & platform::kDcbOutxCtsFlow) return "rtscts";
  if (flags & (platform::kDcbOutX | platform::kDcbInX)) return "xonxoff";
  return "none";
}

}  // namespace

TLineInForce LineInForceOf(const platform::DeviceControlBlock& dcb) {
  return TLineInForce{dcb.BaudRate, dcb.ByteSize, ParityName(dcb.Parity), StopBitsName(dcb.StopBits),
                      FlowName(dcb.Flags)};
}

TBridgeAccount::TBridgeAccount(int com, std::uint16_t tcpPort, std::string protocol, std::string device)
    : fCom(com), fTcpPort(tcpPort), fProtocol(std::move(protocol)), fDevice(std::move(device)) {}

void TBridgeAccount::DeviceOpen() { fDeviceOpen.store(true); }

void TBridgeAccount::DeviceGone() { fDeviceGone.store(true); }

void TBridgeAccount::DeviceBack() {
  fDeviceGone.store(false);
  fReopens.fetch_add(1, std::memory_order_relaxed);
}

void TBridgeAccount::ClientIn(std::string address) {
  std::lock_guard<std::mutex> guard(fLock);
  fClientAddress = std::move(address);
  fClientSinceMs = AccountNowMs();
  fClientsServed.fetch_add(1, std::memory_order_relaxed);
}

void TBridgeAccount::ClientOut(const std::string& address) {
  std::lock_guard<std::mutex> guard(fLock);
  if (fClientAddress == address) fClientAddress.clear();
}

void TBridgeAccount::LineSet(const TLineInForce& line) {
  std::lock_guard<std::mutex> guard(fLock);
  fLine = line;
}

void TBridgeAccount::Ended(std::string why) {
  std::lock_guard<std::mutex> guard(fLock);
  if (fEnded) return;
  fEnded = true;
  fEndReason = std::move(why);
  fClientAddress.clear();
}

TBridgeSnapshot TBridgeAccount::Snapshot() const {
  TBridgeSnapshot snapshot;
  snapshot.com = fCom;
  snapshot.tcpPort = fTcpPort;
  snapshot.protocol = fProtocol;
  snapshot.device = fDevice;
  snapshot.bytesToDevice = fBytesToDevice.load(std::memory_order_relaxed);
  snapshot.bytesToClient = fBytesToClient.load(std::memory_order_relaxed);
  snapshot.clientsServed = fClientsServed.load(std::memory_order_relaxed);
  snapshot.reopens = fReopens.load(std::memory_order_relaxed);
  snapshot.monitorMissed = fTraffic.Missed();
  snapshot.inTable = fInTable.load();
  const std::int64_t lastSerial = fLastSerialMs.load(std::memory_order_relaxed);
  if (lastSerial >= 0) snapshot.lastSerialMs = lastSerial;
  std::lock_guard<std::mutex> guard(fLock);
  snapshot.line = fLine;
  snapshot.hasClient = !fClientAddress.empty();
  snapshot.clientAddress = fClientAddress;
  snapshot.clientSinceMs = fClientSinceMs;
  snapshot.endReason = fEndReason;
  if (fEnded) {
    snapshot.state = TBridgeState::kEnded;
  } else if (!fDeviceOpen.load()) {
    snapshot.state = TBridgeState::kOpening;
  } else if (fDeviceGone.load()) {
    snapshot.state = TBridgeState::kDeviceGone;
  } else {
    snapshot.state = snapshot.hasClient ? TBridgeState::kServing : TBridgeState::kWaiting;
  }
  return snapshot;
}
