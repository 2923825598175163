#include "platform/Socket.h"

#include <utility>

#include "platform/SocketSystem.h"

// The part of the sockets that every system shares; the system's own calls
// are in platform/posix/Socket.cpp and platform/win32/Socket.cpp.
namespace platform {

Socket::Socket(Socket&& other) noexcept
    : fHandle(other.Release()),
      fWake(std::exchange(other.fWake, kInvalidSocket)),
      fShutDown(other.fShutDown.load()) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Reset();
    fShutDown = other.fShutDown.load();
    fHandle = other.Release();
    fWake = std::exchange(other.fWake, kInvalidSocket);
  }
  return *this;
}

NativeSocket Socket::Release() { return std::exchange(fHandle, kInvalidSocket); }

void Socket::Reset() {
  const NativeSocket old = Release();
  if (old != kInvalidSocket) socket_system::Close(old);
  const NativeSocket wake = std::exchange(fWake, kInvalidSocket);
  if (wake != kInvalidSocket) socket_system::Close(wake);
}

// Threads: the accepting thread (Accept) or the owner (Bind, Listen,
// Close); Wake from any thread while the listener is open touches only the
// waiter's wake-up channel.
struct Listener::State {
  std::vector<Socket> listening;
  socket_system::Waiter waiter;
  // Listeners whose last accept gave a client: they are tried again before
  // the next wait, so a burst of clients leaves the backlog quickly.
  std::vector<bool> busy;
  std::size_t next = 0;
};

Listener::Listener() : fState(std::make_unique<State>()) {}

Listener::~Listener() = default;

Listener::ListenResult Listener::Listen(std::uint16_t port, int backlog,
                                        const std::vector<ListenAddress>& addresses) {
  const ListenResult bound = Bind(port, addresses);
  if (bound.status != ListenStatus::kListening) return bound;
  return Listen(backlog);
}

Listener::ListenResult Listener::Bind(std::uint16_t port, const std::vector<ListenAddress>& addresses) {
  Close();
  State fresh;
  if (const int error = fresh.waiter.Open(); error != 0) return {ListenStatus::kFailed, error};

  // Every address: the all-zero address of each family, IPv6 last.
  static const std::vector<ListenAddress> kEveryAddress{{ListenAddress::Family::kIPv4, {}, 0},
                                                        {ListenAddress::Family::kIPv6, {}, 0}};
  const bool everywhere = addresses.empty();
  for (const ListenAddress& address : everywhere ? kEveryAddress : addresses) {
    int error = 0;
    Socket s = socket_system::MakeListening(address.family, error);
    if (!s.Valid()) {
      // A system without IPv6 still listens on every IPv4 address.
      if (everywhere && address.family == ListenAddress::Family::kIPv6 && socket_system::FamilyMissing(error))
        break;
      return {ListenStatus::kFailed, error};
    }
    if (const int refused = socket_system::BindTo(s, address, port); refused != 0) {
      return {ListenStatus::kCannotBind, refused};
    }
    fresh.listening.push_back(std::move(s));
  }
  fresh.busy.assign(fresh.listening.size(), false);
  *fState = std::move(fresh);
  return {ListenStatus::kListening, 0};
}

Listener::ListenResult Listener::Listen(int backlog) {
  if (const int error = fState->waiter.Listen(fState->listening, backlog); error != 0) {
    Close();
    return {ListenStatus::kCannotBind, error};
  }
  return {ListenStatus::kListening, 0};
}

Listener::AcceptResult Listener::TakeClient(std::size_t index) {
  State& state = *fState;
  Socket client = state.waiter.AcceptFrom(state.listening[index]);
  state.busy[index] = client.Valid();
  if (client.Valid()) return {AcceptStatus::kClient, std::move(client)};
  return {AcceptStatus::kRetry, Socket()};
}

Listener::AcceptResult Listener::Accept() {
  State& state = *fState;
  for (std::size_t i = 0; i < state.listening.size(); ++i) {
    if (!state.busy[i]) continue;
    AcceptResult result = TakeClient(i);
    if (result.status == AcceptStatus::kClient) return result;
  }

  switch (state.waiter.Wait(state.listening)) {
    case socket_system::Waiter::Outcome::kWoken:
      return {AcceptStatus::kWoken, Socket()};
    case socket_system::Waiter::Outcome::kFailed:
      return {AcceptStatus::kRetry, Socket()};
    case socket_system::Waiter::Outcome::kReady:
      break;
  }
  // Take turns, so that a busy IPv4 port cannot starve IPv6 clients.
  const std::size_t count = state.listening.size();
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = (state.next + k) % count;
    if (!state.waiter.ClientWaits(state.listening, i)) continue;
    state.next = i + 1;
    return TakeClient(i);
  }
  state.waiter.NoneReady();
  return {AcceptStatus::kRetry, Socket()};
}

void Listener::Wake() { fState->waiter.Wake(); }

void Listener::Close() { *fState = State(); }

}  // namespace platform
