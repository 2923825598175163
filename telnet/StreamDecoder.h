#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace telnet {

// What the decoder finds in a telnet stream besides data.
class StreamHandler {
 public:
  virtual ~StreamHandler() = default;
  // A command of its own (NOP, GA, AYT, ..., or a byte no command knows).
  virtual void Command(std::uint8_t command) = 0;
  // WILL, WONT, DO or DONT and its option.
  virtual void Negotiation(std::uint8_t verb, std::uint8_t option) = 0;
  // A complete subnegotiation: its option and its payload with doubled 255s
  // made single. `toDevice` is the data decoded so far, for a handler that
  // must act on data not yet sent.
  virtual void Subnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload,
                              std::vector<std::uint8_t>& toDevice) = 0;
};

// Splits a telnet byte stream, given in pieces cut anywhere, into data and
// commands. Data goes to the caller's vector in runs; everything else to the
// handler, in stream order. Only IAC SE ends a subnegotiation. One that is
// longer than kMaxPayload, or holds a command other than a doubled IAC, is
// dropped whole at its end: memory stays bounded, and a subnegotiation that
// never ends swallows bytes but never grows.
class StreamDecoder {
 public:
  static constexpr std::size_t kMaxPayload = 256;

  StreamDecoder();
  void Feed(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& toDevice,
            StreamHandler& handler);

 private:
  enum class State : std::uint8_t { Data, Iac, Verb, SbOption, Sb, SbIac };

  // Each takes one byte in its state; Data takes a whole run and answers
  // how many bytes it used.
  std::size_t TakeData(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& toDevice);
  void TakeCommand(std::uint8_t byte, std::vector<std::uint8_t>& toDevice, StreamHandler& handler);
  void TakeSubnegotiationByte(std::uint8_t byte);
  void AppendPayload(std::uint8_t byte);
  void TakeSubnegotiationCommand(std::uint8_t byte, std::vector<std::uint8_t>& toDevice, StreamHandler& handler);

  State fState = State::Data;
  std::uint8_t fVerb = 0;
  std::uint8_t fOption = 0;
  bool fSpoiled = false;  // the open subnegotiation outgrew kMaxPayload or held a command
  std::vector<std::uint8_t> fPayload;
};

}  // namespace telnet
