#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "telnet/SerialControl.h"

namespace telnet {

// The COM port option's requests that set or ask a value of the line or of
// the control lines. Each carries the request out on the device and answers
// the value in force afterwards, read back from the device, for the
// server's answer. A payload of the wrong length, or a value the option
// does not define, changes nothing and is answered with the value in force.

// SET-BAUDRATE: four bytes in network order; 0 asks. Any other rate goes to
// the device, which takes it or keeps its own.
std::array<std::uint8_t, 4> BaudRateRequest(std::span<const std::uint8_t> payload, SerialControl& serial);

// SET-DATASIZE (5 to 8), SET-PARITY (1 to 5), SET-STOPSIZE (1 to 3); 0 asks.
std::uint8_t DataSizeRequest(std::span<const std::uint8_t> payload, SerialControl& serial);
std::uint8_t ParityRequest(std::span<const std::uint8_t> payload, SerialControl& serial);
std::uint8_t StopSizeRequest(std::span<const std::uint8_t> payload, SerialControl& serial);

// SET-CONTROL: outbound flow (0 asks; 1 none, 2 XON/XOFF, 3 hardware),
// BREAK (4 asks; 5 on, 6 off), DTR (7 asks; 8 on, 9 off), RTS (10 asks; 11
// on, 12 off), inbound flow (13 asks; 14 none, 15 XON/XOFF, 16 hardware).
// The flows on DCD, DTR and DSR (17 to 19), which a serial port here cannot
// do, and values past them are answered with the flow in force.
std::uint8_t ControlRequest(std::span<const std::uint8_t> payload, SerialControl& serial);

}  // namespace telnet
