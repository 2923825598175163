#include "telnet/OptionNegotiation.h"

#include "telnet/TelnetCodes.h"

namespace telnet {

namespace {

void Send(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& toClient) {
  toClient.insert(toClient.end(), {kIac, verb, option});
}

}  // namespace

OptionNegotiation::Side OptionNegotiation::LocalSide() { return {fLocal, fAcceptLocal, kWill, kWont}; }

OptionNegotiation::Side OptionNegotiation::RemoteSide() { return {fRemote, fAcceptRemote, kDo, kDont}; }

void OptionNegotiation::OfferLocal(std::uint8_t option, std::vector<std::uint8_t>& toClient) {
  Offer(LocalSide(), option, toClient);
}

void OptionNegotiation::OfferRemote(std::uint8_t option, std::vector<std::uint8_t>& toClient) {
  Offer(RemoteSide(), option, toClient);
}

void OptionNegotiation::Receive(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& toClient) {
  switch (verb) {
    case kWill:
      Enable(RemoteSide(), option, toClient);
      break;
    case kWont:
      Disable(RemoteSide(), option, toClient);
      break;
    case kDo:
      Enable(LocalSide(), option, toClient);
      break;
    case kDont:
      Disable(LocalSide(), option, toClient);
      break;
    default:
      break;
  }
}

void OptionNegotiation::Offer(const Side& side, std::uint8_t option, std::vector<std::uint8_t>& toClient) {
  if (side.states[option] != State::No) return;
  side.states[option] = State::WantYes;
  Send(side.yes, option, toClient);
}

void OptionNegotiation::Enable(const Side& side, std::uint8_t option, std::vector<std::uint8_t>& toClient) {
  State& state = side.states[option];
  switch (state) {
    case State::Yes:
      break;  // already in force: no reply, or the two sides would echo forever
    case State::WantYes:
      state = State::Yes;  // the answer to the server's own offer
      break;
    case State::No:
      if (side.accepted[option]) {
        state = State::Yes;
        Send(side.yes, option, toClient);
      } else {
        Send(side.no, option, toClient);
      }
      break;
  }
}

void OptionNegotiation::Disable(const Side& side, std::uint8_t option, std::vector<std::uint8_t>& toClient) {
  State& state = side.states[option];
  switch (state) {
    case State::No:
      break;
    case State::WantYes:
      state = State::No;  // the client refused the server's offer
      break;
    case State::Yes:
      state = State::No;
      Send(side.no, option, toClient);
      break;
  }
}

}  // namespace telnet
