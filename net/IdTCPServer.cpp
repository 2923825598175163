#include "net/IdTCPServer.h"

#include <algorithm>
#include <string>
#include <utility>

namespace {

constexpr std::size_t kReceiveSize = 32768;
constexpr int kBacklog = 15;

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
  std::lock_guard<std::mutex> writer(fWriteLock);
  std::lock_guard<std::mutex> guard(fSocketLock);
  fSocket.Reset();
}

bool TIdIOHandler::Connected() const { return !fShutdown && !fPeerClosed; }

// ---------------------------------------------------------------------------
// TIdContext

TIdContext::TIdContext(Key, platform::Socket socket)
    : Connection(&fConnection), fIOHandler(std::move(socket)), fConnection{&fIOHandler} {}

TIdContext::~TIdContext() = default;

// ---------------------------------------------------------------------------
// TIdTCPServer
//
// Threads: the owner (SetActive), one acceptor while active, one thread per
// connection. fThreadsLock guards the worker list, fStopping's transitions
// and fAcceptorRunning; the Contexts lock is never taken while fThreadsLock
// is held, nor the other way round, because a writer may hold Contexts while
// it blocks in a send.

struct TIdTCPServer::Impl {
  struct Worker {
    std::shared_ptr<TIdContext> context;
    std::thread thread;
  };
  using Workers = std::list<Worker>;

  explicit Impl(TIdTCPServer& owner) : fOwner(owner) {}

  void Start();
  void Stop();
  void AcceptLoop();
  void Admit(platform::Socket client);
  void Serve(Workers::iterator worker, const std::shared_ptr<TIdContext>& context);
  void JoinFinished();
  bool AtCapacity();

  TIdTCPServer& fOwner;
  platform::Listener fListener;
  std::thread fAcceptor;
  std::atomic<bool> fActive{false};
  std::atomic<bool> fStopping{false};

  std::mutex fThreadsLock;
  Workers fWorkers;                 // connection threads that run
  Workers fFinished;                // connection threads that are ending, to be joined
  bool fAcceptorRunning = false;    // finished workers may wake the acceptor
};

void TIdTCPServer::Impl::Start() {
  const platform::Listener::ListenResult listening = fListener.Listen(fOwner.DefaultPort, kBacklog);
  if (listening.status == platform::Listener::ListenStatus::kCannotBind) throw EIdCouldNotBindSocket();
  if (listening.status != platform::Listener::ListenStatus::kListening) RaiseSocketError(listening.error);

  fStopping = false;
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

void TIdTCPServer::Impl::AcceptLoop() {
  while (!fStopping) {
    platform::Listener::AcceptResult accepted = fListener.Accept();
    if (fStopping) break;
    if (accepted.status == platform::Listener::AcceptStatus::kClient) Admit(std::move(accepted.client));
    JoinFinished();
  }
  // The threads still running are joined by Stop.
  JoinFinished();
}

bool TIdTCPServer::Impl::AtCapacity() {
  if (fOwner.MaxConnections <= 0) return false;
  auto contexts = fOwner.Contexts.LockList();
  return contexts->size() >= static_cast<std::size_t>(fOwner.MaxConnections);
}

void TIdTCPServer::Impl::Admit(platform::Socket client) {
  if (AtCapacity()) return;  // the client is closed as it goes out of scope
  // A connection that cannot take the option still works, only slower.
  if (fOwner.NoDelay) static_cast<void>(client.SetNoDelay());
  if (fOwner.KeepAlive) client.SetKeepAlive(*fOwner.KeepAlive);

  auto context = std::make_shared<TIdContext>(TIdContext::Key(), std::move(client));
  // In the list before its first turn, so a writer finds it from the start.
  fOwner.Contexts.LockList()->push_back(context);

  bool started = false;
  {
    std::lock_guard<std::mutex> guard(fThreadsLock);
    if (!fStopping) {
      const Workers::iterator worker = fWorkers.insert(fWorkers.end(), Worker{context, std::thread()});
      try {
        // The thread moves its entry under fThreadsLock, which is held until
        // the entry is complete.
        worker->thread = std::thread([this, worker, context] { Serve(worker, context); });
        started = true;
      } catch (...) {
        fWorkers.pop_back();
      }
    }
  }
  if (!started) {
    // Stopping, or no thread to be had: the client goes away unserved. A
    // writer may already be blocked on it while holding Contexts.
    context->fIOHandler.Shutdown();
    auto contexts = fOwner.Contexts.LockList();
    contexts->erase(std::remove(contexts->begin(), contexts->end(), context), contexts->end());
  }
}

void TIdTCPServer::Impl::Serve(Workers::iterator worker, const std::shared_ptr<TIdContext>& context) {
  TIdIOHandler& io = context->fIOHandler;
  try {
    while (!fStopping && io.Connected()) fOwner.OnExecute(context.get());
  } catch (...) {
    // An exception from the handler ends this connection only, silently.
  }
  // Shut down before leaving Contexts: a writer that holds the list while it
  // blocks on a client that does not read would otherwise keep this thread
  // waiting for the list forever.
  io.Shutdown();
  {
    auto contexts = fOwner.Contexts.LockList();
    contexts->erase(std::remove(contexts->begin(), contexts->end(), context), contexts->end());
  }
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

void TIdTCPServer::SetActive(bool active) {
  if (active == fImpl->fActive) return;
  if (active) {
    fImpl->Start();
  } else {
    fImpl->Stop();
  }
}

bool TIdTCPServer::Active() const { return fImpl->fActive; }
