#include "net/IdTCPServer.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "net/IdSlotQueue.h"

namespace {

constexpr std::size_t kReceiveSize = 32768;
constexpr int kBacklog = 15;
// How long a newcomer waits for connections whose peers may have ended
// behind bytes their threads have not read yet, and how often it looks.
constexpr std::chrono::milliseconds kDrainWait{500};
constexpr std::chrono::milliseconds kDrainLook{2};
// How long a closing connection reads what its peer still sends, waiting
// for the peer's end, and how much it reads at most. Well under a second:
// a server that stops waits for its connections to close.
constexpr int kCloseDrainMs = 200;
constexpr std::size_t kCloseDrainBytes = 256 * 1024;

[[noreturn]] void RaiseSocketError(int code) {
  throw EIdSocketError(code, "Socket error " + std::to_string(code) + ": " + platform::SocketErrorText(code));
}

}  // namespace

// ---------------------------------------------------------------------------
// TIdIOHandler

TIdIOHandler::TIdIOHandler(platform::Socket socket) : fSocket(std::move(socket)) {}

void TIdIOHandler::ReceiveMore() {
  if (fShutdown) RaiseSocketError(platform::SocketNotConnectedError());
  std::uint8_t* room = fInput.BeginReceive(kReceiveSize);
  const platform::SocketIo io = fSocket.Receive(room, kReceiveSize);
  fInput.EndReceive(io.count);
  // A shutdown by this side also ends a blocked receive with "closed", but it
  // is not the peer's doing.
  if (io.status != platform::SocketIo::kDone && fShutdown) {
    RaiseSocketError(platform::SocketNotConnectedError());
  }
  if (io.status == platform::SocketIo::kClosedByPeer) {
    fPeerClosed = true;
    throw EIdConnClosedGracefully();
  }
  if (io.status == platform::SocketIo::kFailed) {
    fPeerClosed = true;
    RaiseSocketError(io.error);
  }
}

void TIdIOHandler::ReadBytes(TBytes& buffer, int count, bool append) {
  fInput.ReadBytes(buffer, count, append, [this] { ReceiveMore(); });
}

void TIdIOHandler::Write(const TBytes& bytes) {
  if (bytes.empty()) return;
  std::lock_guard<std::mutex> writer(fWriteLock);
  if (!fSocket.Valid() || fShutdown) RaiseSocketError(platform::SocketNotConnectedError());
  const platform::SocketIo io = fSocket.Send(bytes.data(), bytes.size());
  if (io.status != platform::SocketIo::kDone) RaiseSocketError(io.error);
}

void TIdIOHandler::Write(std::string_view text) {
  TBytes bytes;
  bytes.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    bytes.push_back(byte < 0x80 ? byte : static_cast<std::uint8_t>('?'));
  }
  Write(bytes);
}

void TIdIOHandler::Shutdown() {
  std::lock_guard<std::mutex> guard(fSocketLock);
  fShutdown = true;
  fSocket.Shutdown();
}

void TIdIOHandler::Close() {
  // The shutdown ends a Write blocked on a peer that does not read, so the
  // write lock comes free.
  Shutdown();
  // Without a lock: only this thread reads, and Peer may look meanwhile.
  fSocket.DrainInput(kCloseDrainMs, kCloseDrainBytes);
  std::lock_guard<std::mutex> writer(fWriteLock);
  std::lock_guard<std::mutex> guard(fSocketLock);
  fSocket.Reset();
}

bool TIdIOHandler::Connected() const { return !fShutdown && !fPeerClosed; }

bool TIdIOHandler::PeerGone() { return Peer() == platform::Socket::PeerState::kGone; }

platform::Socket::PeerState TIdIOHandler::Peer() {
  std::lock_guard<std::mutex> guard(fSocketLock);
  return fShutdown ? platform::Socket::PeerState::kGone : fSocket.Peer();
}

// ---------------------------------------------------------------------------
// TIdContext

TIdContext::TIdContext(Key, platform::Socket socket)
    : Connection(&fConnection),
      PeerAddress(socket.PeerAddress()),
      fIOHandler(std::move(socket)),
      fConnection{&fIOHandler} {}

TIdContext::~TIdContext() = default;

// ---------------------------------------------------------------------------
// TIdTCPServer
//
// Threads: the owner (SetActive, Bind), one acceptor while active, one thread
// per connection. The order of the locks below is in docs/DEVELOPING.md,
// "Threads and locks".

struct TIdTCPServer::Impl {
  struct Worker {
    std::shared_ptr<TIdContext> context;
    std::thread thread;
  };
  using Workers = std::list<Worker>;

  explicit Impl(TIdTCPServer& owner) : fOwner(owner) {}

  void Start();
  void Stop();
  void Interrupt();
  void AcceptLoop();
  void Accepted(platform::Socket client);
  bool Admit(const std::shared_ptr<TIdContext>& context);
  void TakeOverSlots(const std::vector<std::shared_ptr<TIdContext>>& others,
                     const std::vector<platform::Socket::PeerState>& peers, std::size_t count,
                     const std::shared_ptr<TIdContext>& newcomer);
  bool AwaitDrain(std::chrono::steady_clock::time_point deadline);
  void Serve(Workers::iterator worker, const std::shared_ptr<TIdContext>& context, bool admitted);
  void JoinFinished();
  void LeaveSlot(const std::shared_ptr<TIdContext>& context);

  TIdTCPServer& fOwner;
  platform::Listener fListener;
  std::thread fAcceptor;
  std::atomic<bool> fActive{false};
  std::atomic<bool> fStopping{false};
  bool fBound = false;  // Bind took the port; owner thread only

  // The MaxConnections of this activation: made by Start before the
  // acceptor runs, so every thread that uses it sees it made; thread-safe
  // itself.
  std::optional<TIdSlotQueue> fSlots;

  // Guards the worker lists, fStopping's transitions and fAcceptorRunning.
  std::mutex fThreadsLock;
  Workers fWorkers;               // connection threads that run
  Workers fFinished;              // connection threads that are ending, to be joined
  bool fAcceptorRunning = false;  // finished workers may wake the acceptor
};

void TIdTCPServer::Impl::Start() {
  const platform::Listener::ListenResult listening =
      fBound ? fListener.Listen(kBacklog) : fListener.Listen(fOwner.DefaultPort, kBacklog, fOwner.Bindings);
  fBound = false;
  if (listening.status == platform::Listener::ListenStatus::kCannotBind) throw EIdCouldNotBindSocket();
  if (listening.status != platform::Listener::ListenStatus::kListening) RaiseSocketError(listening.error);

  fStopping = false;
  fSlots.emplace(static_cast<std::size_t>(std::max(fOwner.MaxConnections, 0)));
  {
    std::lock_guard<std::mutex> guard(fThreadsLock);
    fAcceptorRunning = true;
  }
  try {
    fAcceptor = std::thread([this] { AcceptLoop(); });
  } catch (...) {
    {
      std::lock_guard<std::mutex> guard(fThreadsLock);
      fAcceptorRunning = false;
    }
    fListener.Close();
    throw;
  }
  fActive = true;
}

void TIdTCPServer::Impl::Stop() {
  {
    std::lock_guard<std::mutex> guard(fThreadsLock);
    fStopping = true;
    for (Worker& worker : fWorkers) worker.context->fIOHandler.Shutdown();
  }
  fSlots->Stop();
  fListener.Wake();
  fAcceptor.join();

  Workers remaining;
  {
    std::lock_guard<std::mutex> guard(fThreadsLock);
    fAcceptorRunning = false;
    remaining.splice(remaining.end(), fFinished);
    remaining.splice(remaining.end(), fWorkers);
  }
  fListener.Close();
  for (Worker& worker : remaining) worker.thread.join();
  fActive = false;
}

// fStopping also keeps the acceptor from serving anyone else: a connection
// accepted meanwhile is shut down before its first turn.
void TIdTCPServer::Impl::Interrupt() {
  std::lock_guard<std::mutex> guard(fThreadsLock);
  if (!fAcceptorRunning) return;
  fStopping = true;
  for (Worker& worker : fWorkers) worker.context->fIOHandler.Shutdown();
}

void TIdTCPServer::Impl::AcceptLoop() {
  while (!fStopping) {
    platform::Listener::AcceptResult accepted = fListener.Accept();
    if (fStopping) break;
    if (accepted.status == platform::Listener::AcceptStatus::kClient) Accepted(std::move(accepted.client));
    JoinFinished();
  }
  // The threads still running are joined by Stop.
  JoinFinished();
}

// Admits a newcomer when the live connections leave room for it: one whose
// peer has already closed is on its way out and does not count. The
// newcomer joins Contexts at once, so device data finds it from the start,
// and queues for a slot (TIdSlotQueue::Take) before its first turn. While
// the room depends on connections whose peers may have ended behind bytes
// not yet read, or out of sight of a receive that waits
// (PeerState::kUnknown), it waits a bounded moment for their threads to
// read them; a limit that connections known to be live fill turns it away
// at once. With TakeOver the newcomer never waits and is never turned
// away: it takes the place of the oldest connections that may be live.
bool TIdTCPServer::Impl::Admit(const std::shared_ptr<TIdContext>& context) {
  if (!fSlots->Limited()) {
    fOwner.Contexts.LockList()->push_back(context);
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + kDrainWait;
  std::vector<platform::Socket::PeerState> peers;
  for (;;) {
    {
      auto contexts = fOwner.Contexts.LockList();
      std::size_t live = 0;
      std::size_t unknown = 0;
      peers.clear();
      for (const auto& other : *contexts) {
        peers.push_back(other->fIOHandler.Peer());
        live += peers.back() == platform::Socket::PeerState::kPresent;
        unknown += peers.back() == platform::Socket::PeerState::kUnknown;
      }
      const std::size_t limit = static_cast<std::size_t>(fOwner.MaxConnections);
      if (fOwner.TakeOver && live + unknown >= limit) {
        TakeOverSlots(*contexts, peers, live + unknown - limit + 1, context);
        live = 0;
        unknown = 0;
      }
      switch (fSlots->Admit(context.get(), live, unknown)) {
        case TIdSlotQueue::Admission::kAdmitted:
          contexts->push_back(context);
          return true;
        case TIdSlotQueue::Admission::kRefused:
          return false;
        case TIdSlotQueue::Admission::kLookAgain:
          break;
      }
    }
    if (!AwaitDrain(deadline)) return false;
  }
}

// Shuts down the `count` oldest connections whose peers may be there (the
// others are on their way out already), under the Contexts lock that the
// caller holds, and tells OnTakeOver of each. Their threads see the end at
// once and give their slots back; the newcomer queues behind them.
void TIdTCPServer::Impl::TakeOverSlots(const std::vector<std::shared_ptr<TIdContext>>& others,
                                       const std::vector<platform::Socket::PeerState>& peers, std::size_t count,
                                       const std::shared_ptr<TIdContext>& newcomer) {
  for (std::size_t i = 0; i < others.size() && count > 0; ++i) {
    if (peers[i] == platform::Socket::PeerState::kGone) continue;
    others[i]->fIOHandler.Shutdown();
    --count;
    if (!fOwner.OnTakeOver) continue;
    try {
      fOwner.OnTakeOver(newcomer.get(), others[i].get());
    } catch (...) {
      // Telling of it failed; the newcomer is served all the same.
    }
  }
}

// A short wait on the acceptor's thread, ended early by a connection that
// leaves; false once the deadline has passed or the server stops.
bool TIdTCPServer::Impl::AwaitDrain(std::chrono::steady_clock::time_point deadline) {
  const auto now = std::chrono::steady_clock::now();
  if (now >= deadline) return false;
  return fSlots->AwaitLeave(std::min(deadline, now + kDrainLook)) != TIdSlotQueue::Wake::kStopped;
}

// Leaves Contexts, and the slot or the queue for one, in one step under the
// Contexts lock: Admit, which counts Contexts under that lock, never sees a
// connection that has given its slot back, nor misses one that still holds
// it.
void TIdTCPServer::Impl::LeaveSlot(const std::shared_ptr<TIdContext>& context) {
  auto contexts = fOwner.Contexts.LockList();
  contexts->erase(std::remove(contexts->begin(), contexts->end(), context), contexts->end());
  fSlots->Leave(context.get());
}

void TIdTCPServer::Impl::Accepted(platform::Socket client) {
  // A connection that cannot take the option still works, only slower.
  if (fOwner.NoDelay) static_cast<void>(client.SetNoDelay());
  if (fOwner.KeepAlive) client.SetKeepAlive(*fOwner.KeepAlive);
  auto context = std::make_shared<TIdContext>(TIdContext::Key(), std::move(client));
  // A client turned away gets a thread too, which only closes its
  // connection: the close waits a moment for the bytes it may still be
  // sending, and the acceptor does not.
  const bool admitted = Admit(context);
  if (!admitted) context->fIOHandler.Shutdown();

  bool started = false;
  {
    std::lock_guard<std::mutex> guard(fThreadsLock);
    if (!fStopping) {
      const Workers::iterator worker = fWorkers.insert(fWorkers.end(), Worker{context, std::thread()});
      try {
        // The thread moves its entry under fThreadsLock, which is held until
        // the entry is complete.
        worker->thread = std::thread([this, worker, context, admitted] { Serve(worker, context, admitted); });
        started = true;
      } catch (...) {
        fWorkers.pop_back();
      }
    }
  }
  if (!started && admitted) {
    // Stopping, or no thread to be had: the client goes away unserved. A
    // writer may already be blocked on it while holding Contexts.
    context->fIOHandler.Shutdown();
    LeaveSlot(context);
  }
}

void TIdTCPServer::Impl::Serve(Workers::iterator worker, const std::shared_ptr<TIdContext>& context,
                               bool admitted) {
  TIdIOHandler& io = context->fIOHandler;
  // With MaxConnections: waits until fewer than that many connections hold
  // a slot and every connection admitted before this one has taken its own,
  // so a client's new connection is served only after its old one has
  // passed on all it sent.
  const bool slotted = admitted && fSlots->Take(context.get());
  bool connected = false;
  try {
    // A connection taken over while it waited for its slot is not served.
    if (slotted && !fStopping && io.Connected() && fOwner.OnConnect) {
      connected = true;
      fOwner.OnConnect(context.get());
    }
    while (slotted && !fStopping && io.Connected()) fOwner.OnExecute(context.get());
  } catch (...) {
    // An exception from the handler ends this connection only, silently.
  }
  // Shut down before leaving Contexts: a writer that holds the list while it
  // blocks on a client that does not read would otherwise keep this thread
  // waiting for the list forever.
  io.Shutdown();
  // Still in its slot: whatever the handler tidies up is done before the
  // next connection is served.
  if (connected && fOwner.OnDisconnect) {
    try {
      fOwner.OnDisconnect(context.get());
    } catch (...) {
    }
  }
  if (admitted) LeaveSlot(context);
  io.Close();

  std::lock_guard<std::mutex> guard(fThreadsLock);
  // Stop may have taken the entry into a list of its own; splicing within
  // that list, or from it, would be wrong, and Stop joins it anyway.
  if (!fAcceptorRunning) return;
  fFinished.splice(fFinished.end(), fWorkers, worker);
  fListener.Wake();
}

void TIdTCPServer::Impl::JoinFinished() {
  Workers finished;
  {
    std::lock_guard<std::mutex> guard(fThreadsLock);
    finished.splice(finished.end(), fFinished);
  }
  for (Worker& worker : finished) worker.thread.join();
}

TIdTCPServer::TIdTCPServer() : fImpl(std::make_unique<Impl>(*this)) {}

TIdTCPServer::~TIdTCPServer() {
  if (fImpl->fActive) fImpl->Stop();
}

void TIdTCPServer::Bind() {
  if (fImpl->fActive || fImpl->fBound) return;
  const platform::Listener::ListenResult bound = fImpl->fListener.Bind(DefaultPort, Bindings);
  if (bound.status == platform::Listener::ListenStatus::kCannotBind) throw EIdCouldNotBindSocket();
  if (bound.status != platform::Listener::ListenStatus::kListening) RaiseSocketError(bound.error);
  fImpl->fBound = true;
}

void TIdTCPServer::SetActive(bool active) {
  if (!active && fImpl->fBound) {
    // Bound but never accepting: give the port back.
    fImpl->fListener.Close();
    fImpl->fBound = false;
  }
  if (active == fImpl->fActive) return;
  if (active) {
    fImpl->Start();
  } else {
    fImpl->Stop();
  }
}

bool TIdTCPServer::Active() const { return fImpl->fActive; }

void TIdTCPServer::Interrupt() { fImpl->Interrupt(); }
