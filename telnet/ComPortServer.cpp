#include "telnet/ComPortServer.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "telnet/ComPortMessage.h"
#include "telnet/ComPortRequests.h"
#include "telnet/TelnetCodes.h"

namespace telnet {

namespace {

// The modem state's upper half holds the lines, its lower half what changed:
// delta CTS, delta DSR, RI's trailing edge, delta CD.
constexpr std::uint8_t kModemLineBits = 0xF0;
constexpr std::uint8_t kModemDeltaBits = 0x0F;
constexpr std::uint8_t kRingIndicator = 0x40;
constexpr std::uint8_t kTrailingEdgeRing = 0x04;

// The lower half of the modem state for a change from `before` to `now`:
// CTS, DSR and CD report any change, RI only its fall.
std::uint8_t ModemDeltas(std::uint8_t before, std::uint8_t now) {
  const std::uint8_t changed = (before ^ now) & kModemLineBits;
  std::uint8_t deltas = static_cast<std::uint8_t>((changed & ~kRingIndicator) >> 4);
  if ((before & kRingIndicator) != 0 && (now & kRingIndicator) == 0) deltas |= kTrailingEdgeRing;
  return deltas;
}

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

ComPortServer::ComPortServer(SerialControl& serial) : fSerial(serial) {
  for (const std::uint8_t option : {kOptionBinary, kOptionSuppressGoAhead, kOptionComPort}) {
    fOptions.AcceptLocal(option);
    fOptions.AcceptRemote(option);
  }
}

std::vector<std::uint8_t> ComPortServer::Greeting() {
  std::vector<std::uint8_t> toClient;
  fOptions.OfferLocal(kOptionBinary, toClient);
  fOptions.OfferRemote(kOptionBinary, toClient);
  fOptions.OfferLocal(kOptionSuppressGoAhead, toClient);
  fOptions.OfferRemote(kOptionSuppressGoAhead, toClient);
  fOptions.OfferLocal(kOptionComPort, toClient);
  return toClient;
}

void ComPortServer::FromClient(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& toDevice,
                               std::vector<std::uint8_t>& toClient) {
  fToClient = &toClient;
  fDecoder.Feed(data, size, toDevice, *this);
  fToClient = nullptr;
}

void ComPortServer::EscapeData(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& toClient) {
  // Runs up to each 255 at a time: bulk data seldom holds one.
  const std::uint8_t* const end = data + size;
  while (data != end) {
    const std::uint8_t* iac = std::find(data, end, kIac);
    if (iac == end) {
      toClient.insert(toClient.end(), data, end);
      return;
    }
    toClient.insert(toClient.end(), data, iac + 1);
    toClient.push_back(kIac);
    data = iac + 1;
  }
}

bool ComPortServer::Suspended() const { return fSuspended.load(); }

void ComPortServer::Poll(std::vector<std::uint8_t>& toClient) {
  if (fSuspended.load()) return;  // held until RESUME, when the next look reports what changed meanwhile
  if (!fAgreed.load()) {
    fSerial.LineEvents();  // not the client's: they happened before it could be told
    return;
  }
  PollModemLines(toClient);
  PollLineEvents(toClient);
}

void ComPortServer::PollModemLines(std::vector<std::uint8_t>& toClient) {
  const std::optional<std::uint8_t> lines = fSerial.ModemLines();
  if (!lines) return;
  const std::uint8_t now = *lines & kModemLineBits;
  const std::uint8_t mask = fModemStateMask.load();
  const bool whole = fReportModemLines.exchange(false) || !fLastModemLines;
  const std::uint8_t before = fLastModemLines.value_or(now);
  fLastModemLines = now;
  // A change too short to be seen between two looks still counts.
  const std::uint8_t deltas = ModemDeltas(before, now) | (fSerial.ModemChanges() & kModemDeltaBits);
  const std::uint8_t changes = static_cast<std::uint8_t>(((before ^ now) & kModemLineBits) | deltas);
  const bool send = whole ? (mask & kModemLineBits) != 0 : (changes & mask) != 0;
  if (!send) return;
  const std::array<std::uint8_t, 1> value{static_cast<std::uint8_t>((now | deltas) & mask)};
  AppendComPortMessage(comport::kNotifyModemState + comport::kServerOffset, value, toClient);
}

void ComPortServer::PollLineEvents(std::vector<std::uint8_t>& toClient) {
  const std::uint8_t events = fSerial.LineEvents() & fLineStateMask.load();
  if (events == 0) return;
  const std::array<std::uint8_t, 1> value{events};
  AppendComPortMessage(comport::kNotifyLineState + comport::kServerOffset, value, toClient);
}

void ComPortServer::Command(std::uint8_t) {
  // NOP, GA, AYT, BRK and the rest mean nothing to a serial line: dropped.
}

void ComPortServer::Negotiation(std::uint8_t verb, std::uint8_t option) {
  fOptions.Receive(verb, option, *fToClient);
  NoteAgreement();
}

void ComPortServer::NoteAgreement() {
  fAgreed.store(fOptions.LocalEnabled(kOptionComPort) || fOptions.RemoteEnabled(kOptionComPort));
}

void ComPortServer::Subnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload,
                                   std::vector<std::uint8_t>& toDevice) {
  // Other options' subnegotiations, and an empty one, carry nothing here.
  if (option != kOptionComPort || payload.empty()) return;
  ComPortRequest(payload[0], payload.subspan(1), toDevice);
}

// Data the client sent before a request that changes the device goes out
// first, under the line it was sent for.
void ComPortServer::HandOn(std::vector<std::uint8_t>& toDevice) {
  if (toDevice.empty()) return;
  fSerial.WriteData(toDevice);
  toDevice.clear();
}

void ComPortServer::ComPortRequest(std::uint8_t code, std::span<const std::uint8_t> value,
                                   std::vector<std::uint8_t>& toDevice) {
  if (code >= comport::kSetBaudRate && code <= comport::kSetControl) HandOn(toDevice);
  switch (code) {
    case comport::kSignature:
      // Without text it asks for the server's; with text it is the client's
      // own, which the server only takes note of.
      if (value.empty()) Answer(code, Bytes(kSignature));
      break;
    case comport::kSetBaudRate:
      Answer(code, BaudRateRequest(value, fSerial));
      break;
    case comport::kSetDataSize:
      Answer(code, std::array{DataSizeRequest(value, fSerial)});
      break;
    case comport::kSetParity:
      Answer(code, std::array{ParityRequest(value, fSerial)});
      break;
    case comport::kSetStopSize:
      Answer(code, std::array{StopSizeRequest(value, fSerial)});
      break;
    case comport::kSetControl:
      Answer(code, std::array{ControlRequest(value, fSerial)});
      break;
    case comport::kFlowControlSuspend:
      fSuspended.store(true);
      break;
    case comport::kFlowControlResume:
      fSuspended.store(false);
      break;
    case comport::kSetLineStateMask:
      MaskRequest(code, value, fLineStateMask);
      break;
    case comport::kSetModemStateMask:
      MaskRequest(code, value, fModemStateMask);
      fReportModemLines.store(true);
      break;
    case comport::kPurgeData:
      PurgeRequest(value, toDevice);
      break;
    case comport::kNotifyModemState:
      // A client that polls for the modem state sends the notification's
      // code itself: it gets the lines as they stand at once.
      ModemStateRequest();
      break;
    default:
      // The notifications are the server's to send, and codes the option
      // does not define ask nothing that could be answered.
      break;
  }
}

void ComPortServer::MaskRequest(std::uint8_t code, std::span<const std::uint8_t> value,
                                std::atomic<std::uint8_t>& mask) {
  if (value.size() == 1) mask.store(value[0]);
  Answer(code, std::array{mask.load()});
}

void ComPortServer::ModemStateRequest() {
  // A device that cannot tell its lines reads as one with every line down:
  // the client still gets its answer.
  const std::uint8_t lines = fSerial.ModemLines().value_or(0);
  const std::array<std::uint8_t, 1> value{
      static_cast<std::uint8_t>(lines & kModemLineBits & fModemStateMask.load())};
  Answer(comport::kNotifyModemState, value);
}

// Every purge is answered, so that a client waiting for the answer is never
// left to its time-out: with the value when a buffer was purged, with 0
// ("no buffer") when the request named none or had the wrong length.
void ComPortServer::PurgeRequest(std::span<const std::uint8_t> value, std::vector<std::uint8_t>& toDevice) {
  const std::uint8_t which = value.size() == 1 ? value[0] : 0;
  if (which < comport::kPurgeReceive || which > comport::kPurgeBoth) {
    Answer(comport::kPurgeData, std::array<std::uint8_t, 1>{0});
    return;
  }
  const bool fromDevice = which != comport::kPurgeTransmit;
  const bool towardsDevice = which != comport::kPurgeReceive;
  // What this call has decoded but not yet handed on is transmit buffer too;
  // a purge of the receive buffer alone leaves it to go out first.
  if (towardsDevice) {
    toDevice.clear();
  } else {
    HandOn(toDevice);
  }
  fSerial.Purge(fromDevice, towardsDevice);
  Answer(comport::kPurgeData, std::array{which});
}

void ComPortServer::Answer(std::uint8_t code, std::span<const std::uint8_t> value) {
  AppendComPortMessage(static_cast<std::uint8_t>(code + comport::kServerOffset), value, *fToClient);
}

}  // namespace telnet
