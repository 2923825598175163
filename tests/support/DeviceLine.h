#pragma once

#include <cstdint>

#include "platform/SerialDevice.h"

namespace testsupport {

// The flags word the serial unit asks for when no flow control or modem
// line is wanted: binary, parity checked, transmission going on after XOFF.
inline constexpr std::uint32_t kPlainLineFlags = 0x83;

// A device control block of the given line (default 8N1 without flow
// control), as the rows of line tables write it.
inline platform::DeviceControlBlock Line(std::uint32_t baud, std::uint8_t byteSize = 8, std::uint8_t parity = 0,
                                         std::uint8_t stopBits = 0, std::uint32_t flags = kPlainLineFlags) {
  platform::DeviceControlBlock dcb;
  dcb.BaudRate = baud;
  dcb.ByteSize = byteSize;
  dcb.Parity = parity;
  dcb.StopBits = stopBits;
  dcb.Flags = flags;
  return dcb;
}

}  // namespace testsupport
