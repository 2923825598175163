#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "account/BridgeAccount.h"
#include "activity/Activity.h"
#include "bridge/DeviceReturn.h"
#include "bridge/TelnetSession.h"
#include "net/IdTCPServer.h"
#include "platform/ListenAddress.h"
#include "platform/SerialWait.h"
#include "serial/PortSettings.h"
#include "serial/SComm.h"

class TVelmarTCPBridge;

struct TVelmarTCPBridgeParameters {
  std::uint16_t BasisPort;  // the bridge port
  std::int32_t SerialPort;  // the COM number
  // The local addresses the bridge port is taken on; empty: every address.
  std::vector<platform::ListenAddress> Addresses = {};
  // The line the port is opened with, and what the client speaks.
  TPortSettings Settings = {};
  // The bridge this one replaces on the same COM port, told to end just
  // before: the new one waits for it to let go of the port and the device
  // before it takes them. Empty or expired when there is none: a bridge's
  // thread holds it until the thread has let go of everything.
  std::weak_ptr<TVelmarTCPBridge> Predecessor = {};
  // Where the bridge keeps its state and counters for those who watch it;
  // the bridge makes one of its own when none is given.
  std::shared_ptr<TBridgeAccount> Account = {};
};

// One bridge: a thread that listens on the bridge port for one client, opens
// its COM port with the port's settings (256000 baud 8N1 unless configured)
// and moves bytes both ways. The worker's own
// thread carries serial data to the client; the server's connection thread
// carries client data to the port (ServerExecute).
//
// Ownership: the running thread holds a reference to its bridge, and so may
// the control server's table; the object lives until both have let go, so
// Terminate stays safe on a bridge whose thread has ended.
class TVelmarTCPBridge : public std::enable_shared_from_this<TVelmarTCPBridge> {
 public:
  static constexpr std::size_t kChunkSize = 1024;
  static constexpr std::int64_t kSerialSilenceLimitSeconds = 60;
  static constexpr unsigned kPassPauseMs = 10;
  // How long a new bridge waits for its predecessor to end. Ending takes
  // well under a second whatever the client or the device does; this only
  // bounds a wait that something unforeseen stretches.
  static constexpr std::chrono::milliseconds kPredecessorWait{5000};

  // Creates the bridge; its thread starts at once unless CreateSuspended.
  static std::shared_ptr<TVelmarTCPBridge> Create(bool CreateSuspended, TVelmarTCPBridgeParameters passedData);
  ~TVelmarTCPBridge();
  TVelmarTCPBridge(const TVelmarTCPBridge&) = delete;
  TVelmarTCPBridge& operator=(const TVelmarTCPBridge&) = delete;

  // Starts the thread of a bridge created suspended; does nothing otherwise.
  // Not thread safe: called by the creator only.
  void Start();
  // The end request, seen by the worker at its next pass, which it starts at
  // once if it is pausing. Thread safe; has no effect on a bridge that has
  // ended.
  void Terminate();
  // Thread safe.
  bool Terminated() const;
  // Waits until the thread body has returned (or was skipped). Thread safe.
  void WaitFor();
  // The same, for at most `limit`; false when the body still runs then.
  bool WaitFor(std::chrono::milliseconds limit);
  // Thread safe.
  bool Finished() const;

 private:
  explicit TVelmarTCPBridge(TVelmarTCPBridgeParameters passedData);
  // The worker thread's own steps.
  void Run(std::shared_ptr<TVelmarTCPBridge> self);
  void Execute();
  void AwaitPredecessor();
  void StartServer();
  bool OpenPort();
  void DataStep(std::int32_t waiting, TDateTime& serialStamp);
  std::size_t ReadWaiting(std::int32_t waiting);
  bool SendChunk();
  void NotifyClient(TTelnetSession& session);
  void DropServer();
  void ClosingSequence(const char* why);
  void NoteDevicePresence(bool present);
  void ErrorExit();
  // The server's handlers, on the connection's thread.
  void ServerExecute(TIdContext* AContext);
  void WriteToDevice(const TBytes& bytes);
  void NoteLineInForce();
  void ClientIn(TIdContext* AContext);
  void ClientOut(TIdContext* AContext);
  // The COM port option (a bridge whose protocol is bpRfc2217).
  void ClientConnected(TIdContext* AContext);
  void ClientGone(TIdContext* AContext);
  void TelnetExecute(TIdContext* AContext);
  // Either thread.
  std::shared_ptr<TTelnetSession> Session();

  // Set at creation and only read afterwards (by the worker).
  std::uint16_t fBasisPort;
  std::vector<platform::ListenAddress> fAddresses;
  std::uint16_t fComPort;
  // The line the port is opened with.
  TPortSettings fSettings;
  // Made, started, stopped and dropped by the worker, whose own steps alone
  // read its Contexts. The pointer changes under fServerLock; the worker
  // reads it without the lock, any other thread only under it (Terminate
  // takes a copy to interrupt the server's connections).
  std::shared_ptr<TIdTCPServer> fServer;
  std::mutex fServerLock;
  // Worker thread only; dropped once it has ended or the wait has passed.
  std::weak_ptr<TVelmarTCPBridge> fPredecessor;
  // Replaced only before the server accepts and released only after it has
  // stopped, both by the worker, so the connection thread always finds it
  // open; either thread uses the port through it meanwhile. A device that
  // goes away is let go and reopened behind the same handle (fDevice, on
  // the worker), so the handle holds all along.
  std::unique_ptr<TComm> TheCom;
  // What the last pass read from the device; worker thread only.
  TBytes fBuffer;
  // fBuffer with 0xFF doubled, for a telnet client; worker thread only, kept
  // so that a pass does not allocate it again.
  TBytes fEscaped;
  // The line as the port was opened: written by the worker before its server
  // accepts, read by connection threads to put it back after a client.
  platform::DeviceControlBlock fConfiguredLine;
  // The device going away and coming back: Pass on the worker, the rest
  // from either thread (see DeviceReturn.h).
  TDeviceReturn fDevice;
  // Written by the worker and the connection threads, read by watchers; it
  // keeps its own counters and locks.
  const std::shared_ptr<TBridgeAccount> fAccount;
  // Whether the account was last told the device is away; worker only.
  bool fToldGone = false;
  // The telnet session of the connection being served, if any.
  std::mutex fSessionLock;
  std::shared_ptr<TTelnetSession> fSession;  // guarded by fSessionLock

  std::atomic<bool> fTerminated{false};  // any thread
  // The pause of a pass, waited in by the worker; serial input and
  // Terminate (any thread) cut it short.
  platform::SerialWait fPause;
  // Started by the creator (Start), joined or detached by the destructor.
  std::thread fThread;
  mutable std::mutex fFinishLock;
  std::condition_variable fFinishedSignal;
  bool fFinished = false;  // guarded by fFinishLock
};
