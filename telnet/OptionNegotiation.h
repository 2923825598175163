#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

namespace telnet {

// Where each option stands, on each side of the connection, and the replies
// that keep both sides agreed. "Local" is the server's own use of an option
// (it says WILL, the client DO); "remote" the client's (it says WILL, the
// server DO). A reply is sent only when the state changes: a request for a
// state already in force, or the answer to one of the server's own offers,
// is not answered again, so two sides can never talk each other into a loop.
// The server never withdraws an option itself, so there is no state of
// waiting for a refusal.
class OptionNegotiation {
 public:
  // The options the server agrees to use itself and to let the client use.
  void AcceptLocal(std::uint8_t option) { fAcceptLocal.set(option); }
  void AcceptRemote(std::uint8_t option) { fAcceptRemote.set(option); }

  // The server's offers: WILL option, DO option (only from a state of no).
  void OfferLocal(std::uint8_t option, std::vector<std::uint8_t>& toClient);
  void OfferRemote(std::uint8_t option, std::vector<std::uint8_t>& toClient);

  // A WILL, WONT, DO or DONT from the client; the reply goes to toClient.
  void Receive(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& toClient);

  bool LocalEnabled(std::uint8_t option) const { return fLocal[option] == State::Yes; }
  bool RemoteEnabled(std::uint8_t option) const { return fRemote[option] == State::Yes; }

 private:
  enum class State : std::uint8_t { No, WantYes, Yes };

  // One side: `enable` is the client's WILL or DO, `disable` its WONT or
  // DONT; `yes`/`no` the verbs the server answers with.
  struct Side {
    std::array<State, 256>& states;
    const std::bitset<256>& accepted;
    std::uint8_t yes;
    std::uint8_t no;
  };
  static void Enable(const Side& side, std::uint8_t option, std::vector<std::uint8_t>& toClient);
  static void Disable(const Side& side, std::uint8_t option, std::vector<std::uint8_t>& toClient);
  static void Offer(const Side& side, std::uint8_t option, std::vector<std::uint8_t>& toClient);

  Side LocalSide();
  Side RemoteSide();

  std::array<State, 256> fLocal{};
  std::array<State, 256> fRemote{};
  std::bitset<256> fAcceptLocal;
  std::bitset<256> fAcceptRemote;
};

}  // namespace telnet
