#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/IdReadBuffer.h"
#include "platform/Socket.h"

class EIdException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // The type name that the program's top-level handler prints.
  virtual const char* ClassName() const { return "EIdException"; }
};
class EIdCouldNotBindSocket : public EIdException {
 public:
  EIdCouldNotBindSocket() : EIdException("Could not bind socket. Address and port are already in use.") {}
  const char* ClassName() const override { return "EIdCouldNotBindSocket"; }
};
class EIdConnClosedGracefully : public EIdException {
 public:
  EIdConnClosedGracefully() : EIdException("Connection Closed Gracefully.") {}
  const char* ClassName() const override { return "EIdConnClosedGracefully"; }
};
class EIdSocketError : public EIdException {
 public:
  EIdSocketError(int code, const std::string& message) : EIdException(message), LastError(code) {}
  const char* ClassName() const override { return "EIdSocketError"; }
  int LastError;
};

class TIdTCPServer;

// Reads and writes on one client connection. ReadBytes runs on the
// connection's own thread; Write may be called from any thread, also while a
// read waits.
class TIdIOHandler {
 public:
  // count -1: waits without a time limit until bytes are there, then appends
  // all bytes already received (one receive, 1 to 32768 bytes). count > 0:
  // appends exactly count bytes, waiting for as many receives as needed and
  // keeping the surplus for the next call. Raises EIdConnClosedGracefully when
  // the peer has closed, EIdSocketError on a failure or after the server has
  // closed the connection.
  void ReadBytes(TBytes& buffer, int count, bool append = true);
  // Sends the whole array; raises when the connection is closed or the send
  // fails. Never raises SIGPIPE.
  void Write(const TBytes& bytes);
  // The text as US-ASCII, one byte per character; an empty text sends nothing.
  void Write(std::string_view text);
  // The peer has closed its side, or the connection has failed or been shut
  // down, though the connection's thread may not have seen it yet: bytes the
  // peer sent before may still wait to be read. Any thread.
  bool PeerGone();

 private:
  friend class TIdTCPServer;
  friend class TIdContext;
  explicit TIdIOHandler(platform::Socket socket);
  // Ends both directions so that a blocked read or write returns; any thread.
  void Shutdown();
  // Shuts down, reads what the peer still sends up to its end (a bounded
  // while, see IdTCPServer.cpp), waits for a running Write, then closes the
  // descriptor: a peer whose bytes are still on their way gets the end of
  // the stream, not a reset. Only the connection's own thread calls it,
  // after its last read.
  void Close();
  // Neither this side has shut the connection down nor a read has seen its
  // end.
  bool Connected() const;
  // Where the peer stands; gone once this side has shut down. Any thread.
  platform::Socket::PeerState Peer();
  // Adds one receive of up to 32768 bytes to fInput, or raises.
  void ReceiveMore();

  // fSocket changes (Close) only under both locks, so a Write (under
  // fWriteLock) and a Shutdown (under fSocketLock) never act on a closed or
  // reused descriptor. Reads run on the thread that closes it. Lock order:
  // docs/DEVELOPING.md, "Threads and locks".
  platform::Socket fSocket;
  TIdReadBuffer fInput;      // received but not yet delivered; reading thread only
  bool fPeerClosed = false;  // reading thread only
  std::atomic<bool> fShutdown{false};
  std::mutex fWriteLock;   // one writer at a time
  std::mutex fSocketLock;  // Shutdown against Close
};

class TIdTCPConnection {
 public:
  TIdIOHandler* IOHandler;
};

// One accepted client: its connection, and the thread that serves it.
class TIdContext {
 public:
  // Only the server makes contexts; the key keeps the constructor public for
  // std::make_shared and closed to everyone else.
  class Key {
    friend class TIdTCPServer;
    Key() = default;
  };
  TIdContext(Key, platform::Socket socket);
  ~TIdContext();
  TIdContext(const TIdContext&) = delete;
  TIdContext& operator=(const TIdContext&) = delete;

  TIdTCPConnection* Connection;
  // The client's address and port as accepted ("192.0.2.7:50123",
  // "[2001:db8::7]:50123"; "?" when the system could not tell).
  const std::string PeerAddress;

 private:
  friend class TIdTCPServer;
  TIdIOHandler fIOHandler;
  TIdTCPConnection fConnection;
};

// A list under its own lock. LockList gives the list and holds the lock until
// UnlockList, or until the returned guard goes out of scope.
template <typename T>
class TThreadList {
 public:
  class Locked {
   public:
    explicit Locked(TThreadList& owner) : fLock(owner.fLock), fList(owner.fItems) {}
    std::vector<T>& operator*() { return fList; }
    std::vector<T>* operator->() { return &fList; }
    void UnlockList() {
      if (fLock.owns_lock()) fLock.unlock();
    }

   private:
    std::unique_lock<std::mutex> fLock;
    std::vector<T>& fList;
  };
  Locked LockList() { return Locked(*this); }

 private:
  std::mutex fLock;
  std::vector<T> fItems;
};

// The keepalive of the system's servers: a peer gone without a word is
// dropped after 10 s of silence and 3 unanswered probes 5 s apart.
inline constexpr platform::KeepAlive kDeadPeerKeepAlive{10, 5, 3};

// A TCP server that serves each client on a thread of its own and calls
// OnExecute again and again while the client stays connected. An exception
// leaving OnExecute ends that connection only, silently.
class TIdTCPServer {
 public:
  TIdTCPServer();
  ~TIdTCPServer();  // stops the server if it is active
  TIdTCPServer(const TIdTCPServer&) = delete;
  TIdTCPServer& operator=(const TIdTCPServer&) = delete;

  // The settings, from here to Bindings: set them before SetActive(true)
  // (DefaultPort and Bindings before Bind as well). They are read-only from
  // then on: the server's threads read them without a lock, and
  // MaxConnections is taken once, as the server starts.
  std::uint16_t DefaultPort = 0;
  std::function<void(TIdContext*)> OnExecute;
  // Optional. OnConnect runs on the connection's thread once it is served,
  // before its first OnExecute; an exception from it ends the connection.
  // OnDisconnect runs on the same thread after the last OnExecute (or after
  // an OnConnect that raised), before the next connection is served.
  std::function<void(TIdContext*)> OnConnect;
  std::function<void(TIdContext*)> OnDisconnect;
  // 0: no limit. Above: the number of slots, connections served at once; a
  // connection beyond them is accepted and closed at once. Only live
  // connections count: one whose peer has already closed (its thread may
  // still be passing on what it sent) does not, and the connection admitted
  // in its place waits for the slot until the old one has given it back, so
  // the bytes of the two keep their order. Where the system cannot see a
  // peer's end behind bytes not yet read (Windows), the newcomer waits up to
  // half a second for the threads to read them before it is turned away.
  int MaxConnections = 0;
  // With MaxConnections: a newcomer that finds every slot held by a client
  // that is still there takes a slot over instead of being turned away. The
  // oldest such connections are shut down (their threads end as for a
  // client that left, OnDisconnect included, and what they had not passed
  // on yet is dropped) and the newcomer is served as soon as they have given
  // the slot back; what it sends waits for it meanwhile, and it is in
  // Contexts from the start. OnTakeOver, when set, is told of each
  // connection taken over, on the acceptor's thread with Contexts locked.
  bool TakeOver = false;
  std::function<void(TIdContext* newcomer, TIdContext* replaced)> OnTakeOver;
  // Every accepted connection sends small writes at once (TCP_NODELAY).
  bool NoDelay = false;
  // Keepalive on every accepted connection, so that a peer that vanished
  // without a word (no FIN, no reset) ends its connection in the end; none
  // when empty. A connection whose options cannot be set is served anyway.
  std::optional<platform::KeepAlive> KeepAlive;
  // The local addresses that DefaultPort is taken on; empty: every IPv4 and
  // IPv6 address of the machine.
  std::vector<platform::ListenAddress> Bindings;

  // true: listens on Bindings (or every address), backlog 15; raises
  // EIdCouldNotBindSocket when the port cannot be bound. false: stops
  // listening, closes every connection (blocked reads return) and returns
  // once every connection thread has ended. Never call it from OnExecute.
  void SetActive(bool active);
  // Takes DefaultPort now, raising as SetActive(true) would, but accepts no
  // one until SetActive(true): a client that connects meanwhile is refused.
  // For a server that must not serve before something else is ready. A
  // listener that another program starts on the port meanwhile is not kept
  // out on every system; SetActive(true) then raises EIdCouldNotBindSocket.
  void Bind();
  bool Active() const;
  // Shuts every connection down so that a read or a write blocked on a peer
  // returns at once (a write to a client that reads nothing included), and
  // serves no one else; the threads are still joined by SetActive(false).
  // For an owner that must end while another of its threads may be blocked
  // in such a write. Any thread; harmless when not active.
  void Interrupt();

  // The connections whose threads run, oldest first. A newcomer that waits
  // for a connection whose peer has closed (see MaxConnections) is in it
  // already. Lock order: docs/DEVELOPING.md, "Threads and locks".
  TThreadList<std::shared_ptr<TIdContext>> Contexts;

 private:
  struct Impl;
  std::unique_ptr<Impl> fImpl;
};
