#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "telnet/OptionNegotiation.h"
#include "telnet/StreamDecoder.h"

// The terminal's side of a telnet connection to a bridge that speaks the
// COM port option: it passes data only. It agrees to binary transmission
// and to suppressing go-ahead both ways (so every byte is data) and refuses
// every other option, the COM port option included: the line stays the one
// the configuration gives. Used by the session's threads in turn: ToBridge
// by the viewer's, FromBridge by the reader's; each keeps to its own half.
class TTerminalTelnet {
 public:
  TTerminalTelnet();

  // The viewer's bytes as the bridge must get them: 255 doubled.
  static std::vector<std::uint8_t> ToBridge(const std::uint8_t* data, std::size_t size);
  // Splits what the bridge sent into data for the viewer and the replies
  // that the bridge's offers call for.
  void FromBridge(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& toViewer,
                  std::vector<std::uint8_t>& replies);

 private:
  class Replies;

  telnet::StreamDecoder fDecoder;
  telnet::OptionNegotiation fOptions;
};
