#include "web/TerminalSocket.h"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>
#include <vector>

namespace {

std::string ComName(int com) { return "COM" + std::to_string(com); }

// Why the account says the terminal cannot have COM n's bridge; empty when
// it may try.
std::string AccountRefusal(const std::optional<TBridgeSnapshot>& bridge, int com) {
  if (!bridge || bridge->state == TBridgeState::kEnded) {
    return ComName(com) + " has no running bridge; open it first";
  }
  if (bridge->state == TBridgeState::kOpening) return ComName(com) + "'s bridge has not opened its device yet";
  if (bridge->hasClient) {
    return ComName(com) + "'s bridge already has a client (" + bridge->clientAddress + "): its one slot is taken";
  }
  return {};
}

void Refuse(TViewerLink& link, const std::string& why) {
  link.SendText(RefusedMessage(why));
  link.Close();
}

}  // namespace

std::string RefusedMessage(const std::string& why) {
  return nlohmann::json{{"type", "refused"}, {"message", why}}.dump(-1, ' ', false,
                                                                    nlohmann::json::error_handler_t::replace);
}

std::unique_ptr<TTerminalSession> TTerminalSession::Open(const TProcessAccount& account, int com,
                                                         const platform::ListenAddress& bridgeAddress,
                                                         TViewerLink& link) {
  std::optional<TBridgeSnapshot> bridge;
  if (const auto found = account.Bridge(com)) bridge = found->Snapshot();
  if (const std::string why = AccountRefusal(bridge, com); !why.empty()) {
    Refuse(link, why);
    return nullptr;
  }
  int error = 0;
  platform::Socket connection = platform::ConnectTo(bridgeAddress, bridge->tcpPort, kConnectLimitMs, error);
  if (!connection.Valid()) {
    Refuse(link, "cannot reach " + ComName(com) + "'s bridge on port " + std::to_string(bridge->tcpPort) + ": " +
                     platform::SocketErrorText(error));
    return nullptr;
  }
  // A terminal is typed into: each key leaves at once.
  connection.SetNoDelay();
  return std::make_unique<TTerminalSession>(TConnected{}, com, bridge->protocol == "rfc2217", std::move(connection),
                                            link);
}

TTerminalSession::TTerminalSession(TConnected, int com, bool telnet, platform::Socket bridge, TViewerLink& link)
    : fCom(com),
      fTelnet(telnet),
      fConnectedAt(std::chrono::steady_clock::now()),
      fLink(link),
      fBridge(std::move(bridge)) {
  fReader = std::thread([this] { Relay(); });
}

TTerminalSession::~TTerminalSession() {
  fEnding = true;
  fBridge.Shutdown();
  fReader.join();
}

void TTerminalSession::SendToBridge(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return;
  std::lock_guard<std::mutex> guard(fSendLock);
  // A failed send means the bridge let the connection go; the reader sees
  // the end and tells the viewer.
  fBridge.Send(bytes.data(), bytes.size());
}

void TTerminalSession::FromViewer(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  if (fTelnet) {
    SendToBridge(TTerminalTelnet::ToBridge(data, size));
  } else {
    SendToBridge(std::vector<std::uint8_t>(data, data + size));
  }
}

void TTerminalSession::Relay() {
  std::array<std::uint8_t, 4096> buffer{};
  bool heard = false;  // the bridge sent something: it served this connection
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> replies;
  for (;;) {
    const platform::SocketIo io = fBridge.Receive(buffer.data(), buffer.size());
    if (io.status != platform::SocketIo::kDone) break;
    heard = true;
    if (!fTelnet) {
      if (!fLink.SendBinary(buffer.data(), io.count)) return;
      continue;
    }
    data.clear();
    replies.clear();
    fTelnetState.FromBridge(buffer.data(), io.count, data, replies);
    SendToBridge(replies);
    if (!data.empty() && !fLink.SendBinary(data.data(), data.size())) return;
  }
  if (fEnding) return;
  // The end came from the bridge.
  if (!heard && std::chrono::steady_clock::now() - fConnectedAt < kTurnedAwayWithin) {
    Refuse(fLink, ComName(fCom) + "'s bridge turned the terminal away: its one client slot is taken");
  } else {
    fLink.Close();
  }
}
