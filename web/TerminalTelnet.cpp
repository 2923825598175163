#include "web/TerminalTelnet.h"

#include "telnet/TelnetCodes.h"

// The decoder's handler: negotiations are answered; commands and
// subnegotiations (modem state notices and the like) carry nothing for the
// viewer.
class TTerminalTelnet::Replies final : public telnet::StreamHandler {
 public:
  Replies(telnet::OptionNegotiation& options, std::vector<std::uint8_t>& replies)
      : fOptions(options), fReplies(replies) {}
  void Command(std::uint8_t) override {}
  void Negotiation(std::uint8_t verb, std::uint8_t option) override { fOptions.Receive(verb, option, fReplies); }
  void Subnegotiation(std::uint8_t, std::span<const std::uint8_t>, std::vector<std::uint8_t>&) override {}

 private:
  telnet::OptionNegotiation& fOptions;
  std::vector<std::uint8_t>& fReplies;
};

TTerminalTelnet::TTerminalTelnet() {
  for (const std::uint8_t option : {telnet::kOptionBinary, telnet::kOptionSuppressGoAhead}) {
    fOptions.AcceptLocal(option);
    fOptions.AcceptRemote(option);
  }
}

std::vector<std::uint8_t> TTerminalTelnet::ToBridge(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> escaped;
  escaped.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    escaped.push_back(data[i]);
    if (data[i] == telnet::kIac) escaped.push_back(telnet::kIac);
  }
  return escaped;
}

void TTerminalTelnet::FromBridge(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& toViewer,
                                 std::vector<std::uint8_t>& replies) {
  Replies handler(fOptions, replies);
  fDecoder.Feed(data, size, toViewer, handler);
}
