#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ListenAddress.h"
#include "platform/Socket.h"

// What the shared socket code (platform/Socket.cpp) asks of each system:
// closing a handle, making and binding a listening socket, and the waiting
// side of a listener. The rules around them (every address, IPv6 last, the
// bind loop, taking turns among listeners, retrying busy ones) are shared.
namespace platform::socket_system {

// Closes the handle (what Socket::Native answered); not retried, the system
// has released it either way.
void Close(NativeSocket handle);

// A listening socket of the family with the options every listener gets;
// an empty one, with `error` set, when it cannot be made.
Socket MakeListening(ListenAddress::Family family, int& error);
// `error` says that the system has no such address family (no IPv6).
bool FamilyMissing(int error);
// Binds the socket to the address and port: 0, or the system's code.
int BindTo(const Socket& s, const ListenAddress& local, std::uint16_t port);

// The system's side of a listener: the wake-up channel, and how the
// accepting thread waits for clients on the listening sockets. Its threads
// are the Listener's: Wake from any thread while it is open, the rest from
// the thread that owns the listener at the time.
class Waiter {
 public:
  enum class Outcome { kWoken, kReady, kFailed };

  Waiter();
  ~Waiter();
  Waiter(Waiter&&) noexcept;
  Waiter& operator=(Waiter&&) noexcept;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Makes the wake-up channel: 0, or the system's code.
  int Open();
  // Starts accepting on every socket: 0, or the system's code of the first
  // that fails.
  int Listen(const std::vector<Socket>& listening, int backlog);
  // Waits without a time limit for a client on any socket or a Wake.
  Outcome Wait(const std::vector<Socket>& listening);
  // After kReady: whether a client waits on socket `index`.
  bool ClientWaits(const std::vector<Socket>& listening, std::size_t index);
  // After kReady, when no socket had a client: what the system needs so
  // that the next Wait does not return at once again.
  void NoneReady();
  // Accepts one client from `from`, made ready to be served with blocking
  // calls; an empty socket after a failure, once the failure has been dealt
  // with (a pause, or a client turned away for want of descriptors).
  Socket AcceptFrom(const Socket& from);
  // Makes the current or next Wait return kWoken.
  void Wake();

 private:
  struct Data;
  std::unique_ptr<Data> fData;
};

}  // namespace platform::socket_system
