#include "telnet/StreamDecoder.h"

#include <algorithm>

#include "telnet/TelnetCodes.h"

namespace telnet {

StreamDecoder::StreamDecoder() { fPayload.reserve(kMaxPayload); }

void StreamDecoder::Feed(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& toDevice,
                         StreamHandler& handler) {
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t byte = data[at];
    switch (fState) {
      case State::Data:
        at += TakeData(data + at, size - at, toDevice);
        continue;
      case State::Iac:
        TakeCommand(byte, toDevice, handler);
        break;
      case State::Verb:
        fState = State::Data;
        handler.Negotiation(fVerb, byte);
        break;
      case State::SbOption:
        // IAC where the option belongs: no option, but IAC SE still ends it.
        fOption = byte;
        fPayload.clear();
        fSpoiled = false;
        fState = byte == kIac ? State::SbIac : State::Sb;
        break;
      case State::Sb:
        TakeSubnegotiationByte(byte);
        break;
      case State::SbIac:
        TakeSubnegotiationCommand(byte, toDevice, handler);
        break;
    }
    ++at;
  }
}

std::size_t StreamDecoder::TakeData(const std::uint8_t* data, std::size_t size,
                                    std::vector<std::uint8_t>& toDevice) {
  // Bulk data passes as whole runs up to the next IAC.
  const std::uint8_t* iac = std::find(data, data + size, kIac);
  toDevice.insert(toDevice.end(), data, iac);
  if (iac == data + size) return size;
  fState = State::Iac;
  return static_cast<std::size_t>(iac - data) + 1;
}

void StreamDecoder::TakeCommand(std::uint8_t byte, std::vector<std::uint8_t>& toDevice, StreamHandler& handler) {
  fState = State::Data;
  switch (byte) {
    case kIac:
      toDevice.push_back(kIac);
      break;
    case kWill:
    case kWont:
    case kDo:
    case kDont:
      fVerb = byte;
      fState = State::Verb;
      break;
    case kSb:
      fState = State::SbOption;
      break;
    case kSe:
      break;  // the end of a subnegotiation that never began
    default:
      handler.Command(byte);
      break;
  }
}

void StreamDecoder::TakeSubnegotiationByte(std::uint8_t byte) {
  if (byte == kIac) {
    fState = State::SbIac;
  } else {
    AppendPayload(byte);
  }
}

void StreamDecoder::AppendPayload(std::uint8_t byte) {
  if (fPayload.size() < kMaxPayload) {
    fPayload.push_back(byte);
  } else {
    fSpoiled = true;
  }
}

void StreamDecoder::TakeSubnegotiationCommand(std::uint8_t byte, std::vector<std::uint8_t>& toDevice,
                                              StreamHandler& handler) {
  if (byte == kIac) {
    fState = State::Sb;
    AppendPayload(kIac);
    return;
  }
  if (byte == kSe) {
    fState = State::Data;
    if (!fSpoiled) handler.Subnegotiation(fOption, fPayload, toDevice);
    return;
  }
  // No other command may stand inside a subnegotiation. Its bytes cannot be
  // trusted as a request, nor what follows as data: everything up to IAC SE
  // is dropped.
  fSpoiled = true;
  fState = State::Sb;
}

}  // namespace telnet
