#include "bridge/VelmarTCPBridge.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/Clock.h"
#include "platform/LastError.h"
#include "serial/ConsoleLog.h"

std::shared_ptr<TVelmarTCPBridge> TVelmarTCPBridge::Create(bool CreateSuspended,
                                                           TVelmarTCPBridgeParameters passedData) {
  std::shared_ptr<TVelmarTCPBridge> bridge(new TVelmarTCPBridge(passedData));
  if (!CreateSuspended) bridge->Start();
  return bridge;
}

TVelmarTCPBridge::TVelmarTCPBridge(TVelmarTCPBridgeParameters passedData)
    : fBasisPort(passedData.BasisPort),
      fAddresses(std::move(passedData.Addresses)),
      fComPort(static_cast<std::uint16_t>(passedData.SerialPort)),
      fSettings(passedData.Settings),
      fPredecessor(std::move(passedData.Predecessor)),
      TheCom(std::make_unique<TComm>()),
      fDevice(fComPort),
      fAccount(passedData.Account ? std::move(passedData.Account)
                                  : std::make_shared<TBridgeAccount>(
                                        fComPort, fBasisPort, fSettings.Protocol == bpRfc2217 ? "rfc2217" : "raw",
                                        platform::ComDevicePath(fComPort))) {}

TVelmarTCPBridge::~TVelmarTCPBridge() {
  if (!fThread.joinable()) return;
  // The last reference may be the thread's own, dropped as its body returns:
  // a thread cannot join itself, and it is about to end anyway.
  if (fThread.get_id() == std::this_thread::get_id()) {
    fThread.detach();
  } else {
    fThread.join();
  }
}

void TVelmarTCPBridge::Start() {
  if (fThread.joinable()) return;
  fThread = std::thread(&TVelmarTCPBridge::Run, this, shared_from_this());
}

// Besides the flag, the client connections are shut down: the worker may be
// blocked in a send to a client that reads nothing, and would not see the
// flag until that client read again.
void TVelmarTCPBridge::Terminate() {
  fTerminated.store(true);
  fPause.Wake();
  std::shared_ptr<TIdTCPServer> server;
  {
    std::lock_guard<std::mutex> lock(fServerLock);
    server = fServer;
  }
  if (server) server->Interrupt();
}

bool TVelmarTCPBridge::Terminated() const { return fTerminated.load(); }

void TVelmarTCPBridge::WaitFor() {
  std::unique_lock<std::mutex> lock(fFinishLock);
  fFinishedSignal.wait(lock, [this] { return fFinished; });
}

bool TVelmarTCPBridge::WaitFor(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(fFinishLock);
  return fFinishedSignal.wait_for(lock, limit, [this] { return fFinished; });
}

bool TVelmarTCPBridge::Finished() const {
  std::lock_guard<std::mutex> lock(fFinishLock);
  return fFinished;
}

void TVelmarTCPBridge::Run(std::shared_ptr<TVelmarTCPBridge> self) {
  // A bridge asked to end before its thread got going does nothing at all.
  if (!Terminated()) Execute();
  {
    std::lock_guard<std::mutex> lock(fFinishLock);
    fFinished = true;
  }
  fFinishedSignal.notify_all();
  self.reset();
}

void TVelmarTCPBridge::Execute() {
  try {
    AwaitPredecessor();
    StartServer();

    TDateTime serialStamp = Now();
    platform::SerialWait::Outcome woken = platform::SerialWait::Outcome::kTimeout;
    for (;;) {
      LogPart("***CHECK SUSPENDED:");
      LogLine(" false ***");
      if (TheCom->cId == kInvalidCommHandle) {
        if (!OpenPort()) {
          ClosingSequence("the device could not be opened");
          return;
        }
        fConfiguredLine = TheCom->DCB;
        fDevice.NoteLine(fConfiguredLine);
        fAccount->LineSet(LineInForceOf(fConfiguredLine));
        fAccount->DeviceOpen();
        fServer->SetActive(true);
      }
      if (Terminated()) {
        LogLine("TERMINATE");
        ClosingSequence("closed");
        return;
      }
      const std::shared_ptr<TTelnetSession> session = Session();
      // A client that asked to hold device data back gets none: it waits in
      // the device until the client lets it come again.
      const bool held = session && session->Server().Suspended();
      // A device that has gone away is let go and looked for again (and
      // sends nothing meanwhile).
      std::int32_t waiting = 0;
      const bool present = fDevice.Pass(*TheCom, waiting);
      NoteDevicePresence(present);
      if (!held) {
        // A purge of the client's receive buffer waits until what was read
        // here has been sent.
        std::unique_lock<std::mutex> reading;
        if (session) reading = std::unique_lock<std::mutex>(session->ReadLock());
        DataStep(waiting, serialStamp);
      } else if (waiting > 0) {
        serialStamp = Now();
        SetLastActivity(serialStamp);
      }
      if (session) NotifyClient(*session);
      // A device that announced input and then had none to give could do so
      // again and again: its next pause is slept out whole, as is every
      // pause while data is held back.
      const bool watchDevice =
          present && !held && !(woken == platform::SerialWait::Outcome::kInput && waiting <= 0);
      woken = fPause.Wait(watchDevice ? TheCom->cId : platform::kInvalidSerialHandle, kPassPauseMs);
      if (SecondsBetween(Now(), serialStamp) > kSerialSilenceLimitSeconds) {
        LogLine("THREAD TERMINATING DUE TO TIMEOUT");
        ClosingSequence("no serial data for 60 s");
        return;
      }
    }
  } catch (...) {
    ErrorExit();
  }
}

// A bridge closed just before this one may still hold the bridge port and
// the device for a moment: taking them now would fail.
void TVelmarTCPBridge::AwaitPredecessor() {
  if (const std::shared_ptr<TVelmarTCPBridge> predecessor = fPredecessor.lock()) {
    predecessor->WaitFor(kPredecessorWait);
  }
  fPredecessor.reset();
}

// The port is taken now, but clients are let in only once the device is
// open: what a client sends the moment it is accepted then has somewhere to
// go, and a bridge whose device cannot be opened never takes one.
void TVelmarTCPBridge::StartServer() {
  auto server = std::make_shared<TIdTCPServer>();
  server->DefaultPort = fBasisPort;
  server->Bindings = fAddresses;
  server->OnExecute = [this](TIdContext* context) { ServerExecute(context); };
  server->OnConnect = [this](TIdContext* context) { ClientIn(context); };
  server->OnDisconnect = [this](TIdContext* context) { ClientOut(context); };
  server->MaxConnections = 1;
  // A port configured so lets a new client take it from the one it has.
  server->TakeOver = fSettings.TakeOver;
  server->OnTakeOver = [](TIdContext* newcomer, TIdContext* replaced) {
    LogLine("Client taken over: " + newcomer->PeerAddress + " replaces " + replaced->PeerAddress);
  };
  // A device's short reply must not wait for the acknowledgement of the
  // previous one.
  server->NoDelay = true;
  // A client that vanished without closing would otherwise hold the one
  // slot of this port for good.
  server->KeepAlive = kDeadPeerKeepAlive;
  {
    std::lock_guard<std::mutex> lock(fServerLock);
    fServer = server;
  }
  fServer->Bind();
}

// Stops the server (its connection threads are joined) and lets it go.
void TVelmarTCPBridge::DropServer() {
  fServer->SetActive(false);
  std::lock_guard<std::mutex> lock(fServerLock);
  fServer.reset();
}

// Replaces the record with a fresh one holding the bridge's settings and
// opens the port. No connection thread runs yet: the server accepts only
// once this has succeeded. A rate the driver rounded is told and taken; a
// setting the device refused is told, and the bridge ends as for a device
// that cannot be opened.
bool TVelmarTCPBridge::OpenPort() {
  TheCom = std::make_unique<TComm>();
  CommSetup(*TheCom, fComPort, fSettings);
  if (!CommOpen(TheCom.get())) {
    const TRefusedSetting& refused = TheCom->Refused;
    if (!refused.Key.empty()) {
      LogLine("Setting refused: " + refused.Key + " " + refused.Asked + " (in force: " + refused.InForce + ")");
    }
    return false;
  }
  if (TheCom->RateSet != TheCom->DCB.BaudRate) {
    LogLine("Baud rate " + std::to_string(TheCom->DCB.BaudRate) + " asked, " + std::to_string(TheCom->RateSet) +
            " set");
  }
  return true;
}

// The account hears of a device that went away and of one that came back
// once each.
void TVelmarTCPBridge::NoteDevicePresence(bool present) {
  if (present == !fToldGone) return;
  fToldGone = !present;
  if (present) {
    fAccount->DeviceBack();
  } else {
    fAccount->DeviceGone();
  }
}

// The bytes go to the client first and to the console after: nothing the
// console does (its lock, waking its writer, a queue that grows) stands
// between the device and the client. The console shows what it showed
// before, in the same order: the read, the dump, then a failed send.
void TVelmarTCPBridge::DataStep(std::int32_t waiting, TDateTime& serialStamp) {
  if (waiting <= 0) return;
  serialStamp = Now();
  SetLastActivity(serialStamp);
  std::size_t received = 0;
  bool readFailed = false;
  bool sendFailed = false;
  try {
    received = ReadWaiting(waiting);
    if (received > 0) {
      sendFailed = !SendChunk();
      fAccount->SerialDataAt(AccountNowMs());
      fAccount->Traffic().Publish(TTrafficDirection::kToClient, fBuffer.data(), received);
    }
  } catch (...) {
    readFailed = true;
  }
  try {
    LogLine("READING FROM COM");
    if (readFailed) {
      LogLine("Eccezione");
      return;
    }
    LogHexDump(fBuffer.data(), received);
    if (sendFailed) LogLine("Invalid socket");
  } catch (...) {
    LogLine("Eccezione");
  }
}

// Reads everything that was waiting, in pieces of at most one chunk, so a
// fast device is not held to one chunk per pass. Only the bytes the reads
// delivered end up in fBuffer.
std::size_t TVelmarTCPBridge::ReadWaiting(std::int32_t waiting) {
  std::uint8_t readBuffer[kChunkSize];
  fBuffer.clear();
  fBuffer.reserve(static_cast<std::size_t>(waiting));
  std::size_t remaining = static_cast<std::size_t>(waiting);
  while (remaining > 0) {
    const auto ask = static_cast<std::uint16_t>(std::min(remaining, kChunkSize));
    const std::uint16_t got = CommRead(TheCom.get(), readBuffer, ask);
    if (got == 0) break;
    fBuffer.insert(fBuffer.end(), readBuffer, readBuffer + got);
    remaining -= got;
  }
  return fBuffer.size();
}

// The chunk goes to the oldest client only; with no client it is dropped. A
// client that has already closed its side is passed over while a newer one
// waits to take its place, so what the device says goes to the client that
// can still hear it. Answers false when the send failed (the caller says so
// on the console, after the dump).
bool TVelmarTCPBridge::SendChunk() {
  bool sent = true;
  auto contexts = fServer->Contexts.LockList();
  try {
    if (!contexts->empty()) {
      auto chosen = contexts->begin();
      if (contexts->size() > 1) {
        const auto live = std::find_if(contexts->begin(), contexts->end(), [](const auto& context) {
          return !context->Connection->IOHandler->PeerGone();
        });
        if (live != contexts->end()) chosen = live;
      }
      const std::shared_ptr<TIdContext> context = *chosen;
      if (fSettings.Protocol == bpRfc2217) {
        fEscaped.clear();
        telnet::ComPortServer::EscapeData(fBuffer.data(), fBuffer.size(), fEscaped);
        context->Connection->IOHandler->Write(fEscaped);
      } else {
        context->Connection->IOHandler->Write(fBuffer);
      }
      fAccount->AddToClient(fBuffer.size());
    }
  } catch (...) {
    sent = false;
  }
  contexts.UnlockList();
  return sent;
}

void TVelmarTCPBridge::ClosingSequence(const char* why) {
  fAccount->Ended(why);
  // Stopping the server waits for the connection thread, so nothing writes
  // through the record once it is closed and released below. That thread
  // may be inside a write that the device never takes (its flow control
  // holds the line): the writes are stopped first, or the wait would never
  // end and the port would stay held.
  if (TheCom) CommStopWrites(TheCom.get());
  DropServer();
  if (TheCom) {
    LogLine("Chiusura COM");
    CommClose(TheCom.get());
    LogLine("Rilascio COM");
    TheCom.reset();
  }
}

// An unexpected error: stop the server if it runs, then free the port so an
// error inside a bridge never leaves its COM port held.
void TVelmarTCPBridge::ErrorExit() {
  fAccount->Ended("error");
  try {
    LogLine("Errore");
  } catch (...) {
  }
  try {
    LogLine("Trying server close");
  } catch (...) {
  }
  if (TheCom) CommStopWrites(TheCom.get());
  try {
    if (fServer && fServer->Active()) DropServer();
  } catch (...) {
  }
  if (fServer && fServer->Active()) return;  // cannot stop it: keep the port, a handler may run
  std::lock_guard<std::mutex> lock(fServerLock);
  fServer.reset();
  if (TheCom) {
    CommClose(TheCom.get());
    TheCom.reset();
  }
}

void TVelmarTCPBridge::ServerExecute(TIdContext* AContext) {
  if (Terminated()) {
    // Until the worker's next pass closes this connection; a short pause
    // keeps the handler from spinning meanwhile.
    platform::SleepMs(1);
    return;
  }
  if (fSettings.Protocol == bpRfc2217) {
    TelnetExecute(AContext);
    return;
  }
  TBytes chunk;
  AContext->Connection->IOHandler->ReadBytes(chunk, -1, true);
  if (Terminated()) return;
  WriteToDevice(chunk);
}

void TVelmarTCPBridge::WriteToDevice(const TBytes& bytes) {
  LogLine("SERIAL WRITE");
  LogHexDump(bytes.data(), bytes.size());
  fAccount->Traffic().Publish(TTrafficDirection::kToDevice, bytes.data(), bytes.size());
  std::uint8_t copyBuffer[kChunkSize];
  // What the device did not take, while it is away or as it goes: the
  // write fails at once then.
  std::size_t dropped = 0;
  std::uint32_t failure = platform::kErrorSuccess;
  for (std::size_t offset = 0; offset < bytes.size(); offset += kChunkSize) {
    const std::size_t size = std::min(kChunkSize, bytes.size() - offset);
    if (fDevice.Gone()) {
      dropped += size;
      continue;
    }
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), size, copyBuffer);
    const std::uint16_t written = CommWrite(TheCom.get(), copyBuffer, static_cast<std::uint16_t>(size));
    if (written < size) {
      dropped += size - written;
      failure = platform::GetLastError();
    }
  }
  // The worker learns of a device that just went at once, not at its next
  // look.
  fAccount->AddToDevice(bytes.size() - dropped);
  if (!Terminated() && fDevice.Dropped(dropped, failure)) fPause.Wake();
}

// A client's request may have changed the line: the device is to come back
// with it, should it go away.
void TVelmarTCPBridge::NoteLineInForce() {
  platform::DeviceControlBlock line;
  if (fDevice.Gone() || !platform::SerialGetState(TheCom->cId, line)) return;
  fDevice.NoteLine(line);
  fAccount->LineSet(LineInForceOf(line));
}

void TVelmarTCPBridge::ClientIn(TIdContext* AContext) {
  fAccount->ClientIn(AContext->PeerAddress);
  if (fSettings.Protocol == bpRfc2217) ClientConnected(AContext);
}

void TVelmarTCPBridge::ClientOut(TIdContext* AContext) {
  if (fSettings.Protocol == bpRfc2217) ClientGone(AContext);
  fAccount->ClientOut(AContext->PeerAddress);
}

// The client is taken in: the server makes its offers before anything else.
// The record is not replaced while the server accepts, so its handle holds
// for the whole connection.
void TVelmarTCPBridge::ClientConnected(TIdContext* AContext) {
  auto session = std::make_shared<TTelnetSession>(
      TheCom->cId, AContext,
      [](const TBytes& data) {
        LogLine("SERIAL WRITE");
        LogHexDump(data.data(), data.size());
      },
      fDevice);
  {
    std::lock_guard<std::mutex> guard(fSessionLock);
    fSession = session;
  }
  AContext->Connection->IOHandler->Write(session->Server().Greeting());
}

// Whatever the client changed goes back to the line the port was opened
// with, before the next client is served.
void TVelmarTCPBridge::ClientGone(TIdContext* AContext) {
  std::shared_ptr<TTelnetSession> session;
  {
    std::lock_guard<std::mutex> guard(fSessionLock);
    if (fSession && fSession->Context() == AContext) session = std::move(fSession);
  }
  if (session) session->Control().Restore(fConfiguredLine);
  fDevice.NoteLine(fConfiguredLine);
  fAccount->LineSet(LineInForceOf(fConfiguredLine));
}

std::shared_ptr<TTelnetSession> TVelmarTCPBridge::Session() {
  std::lock_guard<std::mutex> guard(fSessionLock);
  return fSession;
}

// Telnet commands and the option's requests are answered on the client's
// connection; only data reaches the device, and only data is dumped.
void TVelmarTCPBridge::TelnetExecute(TIdContext* AContext) {
  const std::shared_ptr<TTelnetSession> session = Session();
  TBytes chunk;
  AContext->Connection->IOHandler->ReadBytes(chunk, -1, true);
  if (Terminated() || !session || session->Context() != AContext) return;
  TBytes toDevice;
  TBytes toClient;
  session->Server().FromClient(chunk.data(), chunk.size(), toDevice, toClient);
  // Every request that changes the device is answered.
  if (!toClient.empty()) NoteLineInForce();
  if (!toClient.empty()) AContext->Connection->IOHandler->Write(toClient);
  // Queued for the session's writer: the next requests are read meanwhile.
  if (toDevice.empty()) return;
  fAccount->Traffic().Publish(TTrafficDirection::kToDevice, toDevice.data(), toDevice.size());
  if (!fDevice.Gone()) fAccount->AddToDevice(toDevice.size());
  session->Control().WriteData(toDevice);
}

// Modem-state and line-state changes go to the session's own connection,
// for as long as the server still holds it.
void TVelmarTCPBridge::NotifyClient(TTelnetSession& session) {
  TBytes notes;
  session.Server().Poll(notes);
  if (notes.empty()) return;
  auto contexts = fServer->Contexts.LockList();
  for (const auto& context : *contexts) {
    if (context.get() != session.Context()) continue;
    try {
      context->Connection->IOHandler->Write(notes);
    } catch (...) {
      // The connection is ending; its own thread tidies up.
    }
    break;
  }
}
