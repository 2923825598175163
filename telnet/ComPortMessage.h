#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace telnet {

// Appends IAC SB COM-PORT-OPTION code value IAC SE, each 255 in the value
// doubled so that it cannot end the subnegotiation early.
void AppendComPortMessage(std::uint8_t code, std::span<const std::uint8_t> value,
                          std::vector<std::uint8_t>& toClient);

}  // namespace telnet
