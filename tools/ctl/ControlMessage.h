#pragma once

#include <array>
#include <cstdint>

#include "tools/ctl/CtlArguments.h"

namespace ctl {

// The server's command values.
inline constexpr std::uint16_t kCommandStop = 1;
inline constexpr std::uint16_t kCommandList = 2;
inline constexpr std::uint16_t kCommandOpen = 3;
inline constexpr std::uint16_t kCommandClose = 4;
inline constexpr std::uint16_t kCommandAlive = 5;

using ControlMessage = std::array<std::uint8_t, 4>;

// The four bytes for a request: the command, then the COM number (0 where
// the command has none), each 16-bit little-endian.
ControlMessage EncodeRequest(const CtlRequest& request);

}  // namespace ctl
