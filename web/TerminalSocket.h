#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "account/ProcessAccount.h"
#include "platform/ListenAddress.h"
#include "platform/Socket.h"
#include "web/TerminalTelnet.h"
#include "web/ViewerLink.h"

// The refusal the terminal sends before it closes.
std::string RefusedMessage(const std::string& why);

// A terminal: the viewer as the client of COM n's bridge. It connects to
// the bridge's port as any TCP client does, so it takes the bridge's one
// client slot (or is turned away like one), and relays bytes both ways; for
// a bridge that speaks telnet it speaks telnet there and passes data only.
//
// Threads: made, fed (FromViewer) and destroyed on the worker thread of the
// HTTP library that reads the viewer; a reader thread of its own relays the
// bridge's bytes to the viewer. Sends to the bridge from both take
// fSendLock, so a reply to an offer never splits the viewer's bytes.
class TTerminalSession {
 public:
  // A bridge that closes a new connection this soon, before it sent a byte,
  // turned it away: its slot is taken.
  static constexpr std::chrono::milliseconds kTurnedAwayWithin{1000};
  // The longest wait for the bridge to accept.
  static constexpr int kConnectLimitMs = 2000;

  // Connects to COM n's bridge at `bridgeAddress`. Null when the account
  // shows no running bridge or a client in its slot, or the connect fails:
  // the viewer has then been sent a refusal and a close.
  static std::unique_ptr<TTerminalSession> Open(const TProcessAccount& account, int com,
                                                const platform::ListenAddress& bridgeAddress, TViewerLink& link);
  // Ends the relay: the connection to the bridge is shut down (the bridge
  // sees its client go) and the reader thread joined.
  ~TTerminalSession();
  TTerminalSession(const TTerminalSession&) = delete;
  TTerminalSession& operator=(const TTerminalSession&) = delete;

  // The viewer's bytes, for the device.
  void FromViewer(const std::uint8_t* data, std::size_t size);

 private:
  // Only Open makes a session.
  struct TConnected {
    explicit TConnected() = default;
  };

 public:
  TTerminalSession(TConnected, int com, bool telnet, platform::Socket bridge, TViewerLink& link);

 private:
  void Relay();
  void SendToBridge(const std::vector<std::uint8_t>& bytes);

  const int fCom;
  const bool fTelnet;
  const std::chrono::steady_clock::time_point fConnectedAt;
  TViewerLink& fLink;        // used by fReader, and by Open before it starts
  platform::Socket fBridge;  // Receive by fReader, Send under fSendLock, Shutdown by the destructor
  std::mutex fSendLock;
  // The telnet state: ToBridge is static; FromBridge only on fReader.
  TTerminalTelnet fTelnetState;
  std::atomic<bool> fEnding{false};  // set by the destructor before it shuts the connection
  std::thread fReader;               // started last
};
