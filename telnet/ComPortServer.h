#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "telnet/OptionNegotiation.h"
#include "telnet/SerialControl.h"
#include "telnet/StreamDecoder.h"

namespace telnet {

// The server side of one client connection that speaks telnet with the COM
// port option: negotiation, the byte stream both ways, and the option's
// requests, carried out on the device through a SerialControl.
//
// Threads: Greeting and FromClient run on the connection's thread;
// Suspended, EscapeData and Poll on the bridge's worker thread. What both
// see is atomic; everything else belongs to one of the two.
//
// Data and requests: data that precedes a request changing the device is
// handed to SerialControl::WriteData before the request is carried out, so
// every byte leaves under the line it was sent for; the rest of a call's
// data is left in toDevice. A PURGE-DATA of the transmit buffer discards
// what toDevice holds at that point. Every PURGE-DATA is answered: a value
// that names no buffer, or a payload of the wrong length, purges nothing and
// is answered with 0.
//
// Modem state: the first look after the option is agreed reports the lines
// whole (a device without modem lines reports what SerialControl makes of
// it), and a client's own NOTIFY-MODEMSTATE, a poll, is answered at once
// with the lines within its mask.
class ComPortServer final : private StreamHandler {
 public:
  explicit ComPortServer(SerialControl& serial);
  ComPortServer(const ComPortServer&) = delete;
  ComPortServer& operator=(const ComPortServer&) = delete;

  // What the server says first, the moment a client is taken in: its offers
  // of BINARY both ways, SUPPRESS-GO-AHEAD and the COM port option.
  std::vector<std::uint8_t> Greeting();

  // Takes bytes the client sent, in pieces of any size (a command may be
  // split anywhere). Appends the data meant for the device to toDevice
  // (commands removed, doubled 0xFF made single) and the server's replies
  // to toClient. A request reaches the device during the call.
  void FromClient(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& toDevice,
                  std::vector<std::uint8_t>& toClient);

  // Appends device data for the client, each 0xFF doubled.
  static void EscapeData(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& toClient);

  // The client has asked the server to hold device data back
  // (FLOWCONTROL-SUSPEND) and not yet let it go again (FLOWCONTROL-RESUME).
  // Neither is answered. Notifications wait too; the replies to the
  // client's own requests and negotiation do not.
  bool Suspended() const;

  // Looks at the device's modem lines and line events; appends a
  // NOTIFY-MODEMSTATE or NOTIFY-LINESTATE for what changed within the
  // client's masks since the last look.
  // Calls SerialControl's ModemLines, ModemChanges and LineEvents, on the
  // worker thread.
  // Sends nothing before the COM port option is agreed, nor while the client
  // has suspended the server; line events seen before the agreement are
  // dropped, and the first look after it reports the modem lines as they
  // stand (as does the first look after a SET-MODEMSTATE-MASK).
  void Poll(std::vector<std::uint8_t>& toClient);

  // What the server says in answer to a client's SIGNATURE request.
  static constexpr char kSignature[] = "combridge";
  // The masks a client starts with: every modem line, no line event.
  static constexpr std::uint8_t kInitialModemStateMask = 0xFF;
  static constexpr std::uint8_t kInitialLineStateMask = 0x00;

 private:
  // StreamHandler: what the decoder finds besides data.
  void Command(std::uint8_t command) override;
  void Negotiation(std::uint8_t verb, std::uint8_t option) override;
  void Subnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload,
                      std::vector<std::uint8_t>& toDevice) override;

  void ComPortRequest(std::uint8_t code, std::span<const std::uint8_t> value, std::vector<std::uint8_t>& toDevice);
  void PurgeRequest(std::span<const std::uint8_t> value, std::vector<std::uint8_t>& toDevice);
  void ModemStateRequest();
  void MaskRequest(std::uint8_t code, std::span<const std::uint8_t> value, std::atomic<std::uint8_t>& mask);
  void Answer(std::uint8_t code, std::span<const std::uint8_t> value);
  void HandOn(std::vector<std::uint8_t>& toDevice);
  void NoteAgreement();
  void PollModemLines(std::vector<std::uint8_t>& toClient);
  void PollLineEvents(std::vector<std::uint8_t>& toClient);

  SerialControl& fSerial;

  // Owned by the connection's thread.
  StreamDecoder fDecoder;
  OptionNegotiation fOptions;
  std::vector<std::uint8_t>* fToClient = nullptr;  // the replies of the FromClient call under way

  // Written by the connection's thread, read by the worker's.
  std::atomic<bool> fAgreed{false};     // the COM port option is in force one way or the other
  std::atomic<bool> fSuspended{false};  // FLOWCONTROL-SUSPEND until FLOWCONTROL-RESUME
  std::atomic<std::uint8_t> fLineStateMask{kInitialLineStateMask};
  std::atomic<std::uint8_t> fModemStateMask{kInitialModemStateMask};
  std::atomic<bool> fReportModemLines{true};  // the next look reports the lines whole; cleared by the worker

  // Owned by the worker's thread: the modem lines at the last look.
  std::optional<std::uint8_t> fLastModemLines;
};

}  // namespace telnet
