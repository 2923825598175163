#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ListenAddress.h"

namespace platform {

// The system's socket, carried as a number: a descriptor on POSIX, a SOCKET
// on Windows (whose INVALID_SOCKET, all bits set, reads as -1 here too).
using NativeSocket = std::intptr_t;
inline constexpr NativeSocket kInvalidSocket = -1;

// What one receive or one whole send came to. `error` is the system's code
// when `status` is kFailed, otherwise 0.
struct SocketIo {
  enum Status { kDone, kClosedByPeer, kFailed };
  Status status;
  std::size_t count;
  int error;
};

// TCP keepalive: after `idleSeconds` without traffic, a probe every
// `intervalSeconds`; after `probes` unanswered probes (or a reset) the
// connection fails, and a receive waiting on it returns kFailed.
struct KeepAlive {
  int idleSeconds;
  int intervalSeconds;
  int probes;
};

// A connected stream socket, closed when the object goes. Move-only.
//
// Receive and Send may run on different threads at the same time, and
// Shutdown on any thread while they wait; Reset must not overlap any of them,
// since the descriptor number may be reused as soon as it is closed.
class Socket {
 public:
  // What can be told about the peer without waiting and without taking a
  // byte.
  enum class PeerState {
    kPresent,  // nothing waits to be received: the peer has not ended its side
    kGone,     // the peer has ended its side, or the connection has failed
    // Bytes wait to be received, and this system cannot tell whether the
    // peer's end follows them; once they are received it can. Or (Windows)
    // a receive waits on another thread: the end may already be there,
    // hidden from the look, and that receive returns with it.
    kUnknown,
  };

  Socket() = default;
  explicit Socket(NativeSocket handle) : fHandle(handle) {}
  // A connection that a listener accepted, to be served: on POSIX it gets
  // the means for Shutdown to end a receive waiting on another thread
  // without shutting the receive side (which would answer the peer's later
  // bytes with a reset); without them (no descriptor to spare) Shutdown
  // shuts both sides.
  static Socket Accepted(NativeSocket handle);
  ~Socket() { Reset(); }
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool Valid() const { return fHandle != kInvalidSocket; }
  // The system's handle: the one way the system's code reaches it, each
  // backend through its own unwrapping (posix::Fd, the win32 ToSocket).
  NativeSocket Native() const { return fHandle; }
  NativeSocket Release();
  // Closes the socket now; harmless on an empty one.
  void Reset();
  // Reads what the peer still sends and throws it away, until its end of
  // the stream, a failure, `byteLimit` bytes or `limitMs` milliseconds,
  // whichever comes first. Call it after Shutdown and before Reset, on the
  // thread that receives: a socket closed with bytes unread, or one that
  // bytes reach after its close, answers the peer with a reset, which
  // throws away what is still on its way to it. Harmless on an empty socket.
  void DrainInput(int limitMs, std::size_t byteLimit) const;
  // The peer's address and port as text ("192.0.2.7:50123",
  // "[2001:db8::7]:50123"); "?" when the system cannot tell.
  std::string PeerAddress() const;

  // Waits without a time limit for one receive of 1 to `size` bytes.
  // kClosedByPeer when the peer has ended its side, or once Shutdown has
  // been called (also when it comes while the receive waits).
  SocketIo Receive(std::uint8_t* data, std::size_t size) const;
  // Hands every byte to the network, retrying short sends and interruptions.
  // A peer that has gone yields kFailed, never a signal.
  SocketIo Send(const std::uint8_t* data, std::size_t size) const;
  // Sends small writes at once instead of holding them back until earlier
  // data is acknowledged. False when the option could not be set.
  bool SetNoDelay() const;
  // Ends the connection from this side without discarding what was sent:
  // the peer receives every byte handed to Send before, then the end of the
  // stream, and (for an Accepted socket) no reset for bytes it sends
  // afterwards while the socket is open. A receive or send blocked on
  // another thread returns, and later ones do not wait. Harmless when
  // already shut down.
  void Shutdown();
  // Turns keepalive on with these timings; false when the system refuses.
  bool SetKeepAlive(const KeepAlive& timing) const;
  // Where the peer stands; an empty socket counts as gone. Linux sees the
  // peer's end behind bytes not yet received, so it never answers kUnknown;
  // Windows does not, and answers kUnknown while such bytes wait, or while a
  // receive waits on another thread.
  PeerState Peer() const;

 private:
  // Changed only by the owner (move, Release, Reset), which the rules above
  // keep apart from every other call.
  NativeSocket fHandle = kInvalidSocket;
  // POSIX, an Accepted socket only: an event descriptor that Shutdown
  // signals and a receive waits on beside the socket. Made before the
  // socket is shared and closed with it, by the owner, like fHandle.
  NativeSocket fWake = kInvalidSocket;
  // Set by Shutdown, from any thread: a receive that begins afterwards, or
  // that was about to wait when the shutdown came, ends at once.
  std::atomic<bool> fShutDown{false};
  // Windows: counts each receive's start and its end, so it is odd while one
  // waits. Written by the receiving thread, read by Peer on any other.
  mutable std::atomic<unsigned> fReceives{0};
};

// The listening side of a TCP server: one port on every local IPv4 address
// and, where the system has IPv6, on every IPv6 address, or on the given
// local addresses only; plus a wake-up channel for the thread that waits in
// Accept.
//
// Bind, Listen, Accept and Close belong to one thread at a time (the owner
// while starting and stopping, the accepting thread in between); Wake may be
// called from any thread while the listener is open.
class Listener {
 public:
  enum class ListenStatus { kListening, kCannotBind, kFailed };
  struct ListenResult {
    ListenStatus status;
    int error;
  };
  enum class AcceptStatus { kClient, kWoken, kRetry };
  struct AcceptResult {
    AcceptStatus status;
    Socket client;
  };

  Listener();
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Bind, then Listen with the given backlog.
  ListenResult Listen(std::uint16_t port, int backlog, const std::vector<ListenAddress>& addresses = {});
  // Takes `port` on each of `addresses`, or on every address when there is
  // none, without accepting anyone yet: a client that connects meanwhile is
  // refused. kCannotBind when a bind failed (typically the port is taken, or
  // an address is not on this machine), kFailed when a socket could not be
  // made at all; on either failure nothing stays open. Answers kListening on
  // success, although only Listen makes the port accept.
  ListenResult Bind(std::uint16_t port, const std::vector<ListenAddress>& addresses = {});
  // Starts accepting on the port that Bind took. kCannotBind when the system
  // refuses (another listener took the port meanwhile); nothing then stays
  // open.
  ListenResult Listen(int backlog);
  // Waits without a time limit for a client or a Wake. kRetry after a
  // transient failure (a client that gave up before it was accepted, no free
  // descriptor); it never returns at once again and again, so a loop around
  // it cannot spin.
  AcceptResult Accept();
  // Makes the current or next Accept return kWoken.
  void Wake();
  // Stops listening and closes the wake-up channel; the port can be bound
  // again at once.
  void Close();

 private:
  struct State;
  AcceptResult TakeClient(std::size_t index);
  std::unique_ptr<State> fState;
};

// A connection to `port` at `address`, for a client inside this process
// (the web view's terminal reaches a bridge so): made with blocking calls
// like an accepted one, its wait for the peer bounded by `limitMs`. An empty
// socket when it fails, `error` then set to the system's code (the code of
// a time-out when the peer did not answer in time).
Socket ConnectTo(const ListenAddress& address, std::uint16_t port, int limitMs, int& error);

// The system's text for a socket error code.
std::string SocketErrorText(int code);
// The code of "the socket is not connected", for operations on a connection
// that this side has already closed.
int SocketNotConnectedError();

}  // namespace platform
