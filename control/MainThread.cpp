#include "control/MainThread.h"

#include <string>

#include "activity/Activity.h"
#include "platform/Clock.h"
#include "platform/ComNumber.h"
#include "platform/Process.h"
#include "platform/SerialDevice.h"
#include "serial/ConsoleLog.h"
#include "serial/PortDiscovery.h"

namespace {

constexpr unsigned kOpenPauseMs = 500;

bool IsComNumber(std::uint16_t n) { return n >= 1 && n <= platform::kHighestComNumber; }

TControlCount CountOf(std::uint16_t command) {
  switch (command) {
    case cmdStop:
      return TControlCount::kStop;
    case cmdList:
      return TControlCount::kList;
    case cmdComOpen:
      return TControlCount::kOpen;
    case cmdComClose:
      return TControlCount::kClose;
    case cmdAlive:
      return TControlCount::kAlive;
    default:
      return TControlCount::kOther;
  }
}

}  // namespace

TMainServer::TMainServer(std::uint16_t listenPort, std::vector<platform::ListenAddress> addresses,
                         const TPortSettingsTable& portSettings, std::shared_ptr<TProcessAccount> account)
    : fPort(listenPort),
      fAddresses(std::move(addresses)),
      fPortSettings(portSettings),
      fAccount(account ? std::move(account) : std::make_shared<TProcessAccount>()) {
  fServer = std::make_unique<TIdTCPServer>();
  fServer->DefaultPort = fPort;
  fServer->Bindings = fAddresses;
  fServer->OnExecute = [this](TIdContext* context) { ServerExecute(context); };
  // A controller whose end of the connection is gone without a FIN (its
  // machine gone, or a handshake lost in an overflowing accept queue) would
  // keep its connection thread and descriptor until the process ends.
  fServer->KeepAlive = kDeadPeerKeepAlive;
  fServer->SetActive(true);
}

// One turn: one message. Messages are framed out of the byte stream four
// bytes at a time, so several messages in one receive are each carried out in
// their own turn and a message split across receives waits for its rest.
void TMainServer::ServerExecute(TIdContext* AContext) {
  SetLastActivity(Now());
  TBytes block;
  AContext->Connection->IOHandler->ReadBytes(block, kControlMessageSize, false);
  const TControlMessage message = DecodeControlMessage(block);
  fAccount->CountControlMessage(CountOf(message.Command));
  switch (message.Command) {
    case cmdStop:
      StopAll();
      break;
    case cmdList:
      ListPorts(AContext);
      break;
    case cmdComOpen:
      OpenBridge(message.Port);
      break;
    case cmdComClose:
      CloseBridge(message.Port);
      break;
    case cmdAlive:
      StatusListing();
      break;
    default:
      break;
  }
}

void TMainServer::StopAll() {
  LogLine("PROTOCOL STOP");
  std::lock_guard<std::mutex> table(fTableLock);
  for (auto& slot : PortThreads) {
    if (!slot) continue;
    slot->Terminate();
    slot.reset();
  }
  platform::EndProcess();
}

void TMainServer::ListPorts(TIdContext* AContext) {
  LogLine("PROTOCOL LIST");
  const std::string reply = BuildPortListReply(ListComPorts());
  if (!reply.empty()) AContext->Connection->IOHandler->Write(reply);
}

bool TMainServer::OpenIfFree(std::uint16_t comNumber) {
  if (!IsComNumber(comNumber)) return false;
  {
    std::lock_guard<std::mutex> table(fTableLock);
    if (PortThreads[comNumber]) return false;
  }
  return OpenBridge(comNumber, false);
}

bool TMainServer::OpenBridge(std::uint16_t comNumber, bool endIfTaken) {
  LogLine("PROTOCOL COM OPEN");
  if (!IsComNumber(comNumber)) return false;
  platform::SleepMs(kOpenPauseMs);
  TVelmarTCPBridgeParameters parameters{static_cast<std::uint16_t>(fPort + comNumber), comNumber, fAddresses,
                                        fPortSettings[comNumber]};
  std::lock_guard<std::mutex> table(fTableLock);
  auto& slot = PortThreads[comNumber];
  if (slot) {
    if (!endIfTaken) return false;
    LogLine("***WARNING*** THREAD ALREADY STARTED!");
    platform::EndProcess();
  }
  // A bridge closed just before may still be letting go of the port.
  parameters.Predecessor = fClosing[comNumber];
  parameters.Account = std::make_shared<TBridgeAccount>(
      comNumber, parameters.BasisPort, parameters.Settings.Protocol == bpRfc2217 ? "rfc2217" : "raw",
      platform::ComDevicePath(comNumber));
  fAccount->BridgeOpened(parameters.Account);
  slot = TVelmarTCPBridge::Create(false, parameters);
  LogLine("TCP Server launched");
  return true;
}

void TMainServer::CloseBridge(std::uint16_t comNumber) {
  LogLine("PROTOCOL COM CLOSE");
  if (!IsComNumber(comNumber)) return;
  std::lock_guard<std::mutex> table(fTableLock);
  auto& slot = PortThreads[comNumber];
  if (!slot) return;
  slot->Terminate();
  if (const auto bridge = fAccount->Bridge(comNumber)) bridge->LeftTable();
  fClosing[comNumber] = slot;
  slot.reset();
}

void TMainServer::StatusListing() {
  {
    std::lock_guard<std::mutex> table(fTableLock);
    LogText("Main Thread alive", true);
    LogText("---START SERIAL THREADS LIST---", true);
    for (std::size_t n = 0; n < PortThreads.size(); ++n) {
      if (!PortThreads[n]) continue;
      LogText("COM " + std::to_string(n) + " -->", false);
      LogText("ALIVE", true);
    }
    LogText("---END SERIAL THREADS LIST---", true);
  }
  LogText("---AVAILABLE COM PORTS---", true);
  for (std::int32_t port : ListComPorts()) LogText("COM " + std::to_string(port), true);
  LogText("-------------------------", true);
}
