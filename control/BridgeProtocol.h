#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/IdTCPServer.h"

// Control message commands; every other value is ignored.
enum : std::uint16_t {
  cmdNone = 0,
  cmdStop = 1,
  cmdList = 2,
  cmdComOpen = 3,
  cmdComClose = 4,
  cmdAlive = 5,
};

inline constexpr int kControlMessageSize = 4;

// A control message: command and port, each unsigned 16-bit little-endian.
struct TControlMessage {
  std::uint16_t Command;
  std::uint16_t Port;
};

// Decodes the first four bytes of a block; raises EIdException when the block
// is shorter.
TControlMessage DecodeControlMessage(const TBytes& block);

// The four bytes of a message (what a controller sends).
TBytes EncodeControlMessage(TControlMessage message);

// The port list reply: two upper-case hexadecimal digits per port, in list
// order, nothing between them; empty for an empty list.
std::string BuildPortListReply(const std::vector<std::int32_t>& ports);
