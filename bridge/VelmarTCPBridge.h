#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "net/IdTCPServer.h"
#include "platform/SerialWait.h"
#include "serial/SComm.h"
#include "activity/Activity.h"

struct TVelmarTCPBridgeParameters {
  std::uint16_t BasisPort;   // the bridge port
  std::int32_t SerialPort;   // the COM number
};

// One bridge: a thread that listens on the bridge port for one client, opens
// its COM port at 256000 baud 8N1 and moves bytes both ways. The worker's own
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

  // Creates the bridge; its thread starts at once unless CreateSuspended.
  static std::shared_ptr<TVelmarTCPBridge> Create(bool CreateSuspended,
                                                  TVelmarTCPBridgeParameters passedData);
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
  bool Terminated() const;
  // Waits until the thread body has returned (or was skipped). Thread safe.
  void WaitFor();
  bool Finished() const;

 private:
  explicit TVelmarTCPBridge(TVelmarTCPBridgeParameters passedData);
  void Run(std::shared_ptr<TVelmarTCPBridge> self);
  void Execute();
  bool OpenPort();
  void DataStep(std::int32_t waiting, TDateTime& serialStamp);
  std::size_t ReadWaiting(std::int32_t waiting);
  void SendChunk();
  void ClosingSequence();
  void ErrorExit();
  void ServerExecute(TIdContext* AContext);

  std::uint16_t fBasisPort;
  std::unique_ptr<TIdTCPServer> fServer;
  std::uint16_t fComPort;
  // Replaced only before the server accepts and released only after it has
  // stopped, so the connection thread always finds it open.
  std::unique_ptr<TComm> TheCom;
  std::int32_t fReceived = 0;
  TBytes fBuffer;
  bool fStartReading = true;
  std::shared_ptr<TIdContext> theContext;

  std::atomic<bool> fTerminated{false};
  // The pause of a pass; serial input and Terminate cut it short.
  platform::SerialWait fPause;
  std::thread fThread;
  mutable std::mutex fFinishLock;
  std::condition_variable fFinishedSignal;
  bool fFinished = false;
};
