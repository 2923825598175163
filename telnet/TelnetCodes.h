#pragma once

#include <cstdint>

namespace telnet {

// The bytes of the telnet command language.
inline constexpr std::uint8_t kIac = 255;  // interpret as command; doubled, a data byte 255
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;  // subnegotiation begins
inline constexpr std::uint8_t kGa = 249;
inline constexpr std::uint8_t kAyt = 246;
inline constexpr std::uint8_t kNop = 241;
inline constexpr std::uint8_t kSe = 240;  // subnegotiation ends

// The options this server speaks.
inline constexpr std::uint8_t kOptionBinary = 0;
inline constexpr std::uint8_t kOptionSuppressGoAhead = 3;
inline constexpr std::uint8_t kOptionComPort = 44;

// The COM port option's commands, as the client sends them; the server's
// answers and notifications carry the same code plus kServerOffset.
namespace comport {
inline constexpr std::uint8_t kSignature = 0;
inline constexpr std::uint8_t kSetBaudRate = 1;
inline constexpr std::uint8_t kSetDataSize = 2;
inline constexpr std::uint8_t kSetParity = 3;
inline constexpr std::uint8_t kSetStopSize = 4;
inline constexpr std::uint8_t kSetControl = 5;
inline constexpr std::uint8_t kNotifyLineState = 6;
inline constexpr std::uint8_t kNotifyModemState = 7;
inline constexpr std::uint8_t kFlowControlSuspend = 8;
inline constexpr std::uint8_t kFlowControlResume = 9;
inline constexpr std::uint8_t kSetLineStateMask = 10;
inline constexpr std::uint8_t kSetModemStateMask = 11;
inline constexpr std::uint8_t kPurgeData = 12;
inline constexpr std::uint8_t kServerOffset = 100;

// PURGE-DATA's values: the server's receive buffer (what came from the
// device), its transmit buffer (what goes to the device), or both.
inline constexpr std::uint8_t kPurgeReceive = 1;
inline constexpr std::uint8_t kPurgeTransmit = 2;
inline constexpr std::uint8_t kPurgeBoth = 3;

// SET-CONTROL's flow control values, one side each.
inline constexpr std::uint8_t kOutboundFlowNone = 1;
inline constexpr std::uint8_t kOutboundFlowXonXoff = 2;
inline constexpr std::uint8_t kOutboundFlowHardware = 3;
inline constexpr std::uint8_t kInboundFlowNone = 14;
inline constexpr std::uint8_t kInboundFlowXonXoff = 15;
inline constexpr std::uint8_t kInboundFlowHardware = 16;
}  // namespace comport

}  // namespace telnet
