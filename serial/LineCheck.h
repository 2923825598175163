#pragma once

#include <cstdint>
#include <string>

#include "platform/SerialDevice.h"

// A setting that a device did not take, in the words of the configuration
// file: its key (baud, data_bits, parity, stop_bits, flow), the value asked
// for and the value the device holds instead.
struct TRefusedSetting {
  std::string Key;  // empty: nothing was refused
  std::string Asked;
  std::string InForce;
};

// How the line a device reports after a change compares with the line asked
// for. A driver that takes a rate may set another one of its own (its
// divisor cannot give every rate, or its UART tops out): that is no
// refusal, only worth telling, since the rate set is reported as it is. A
// rate of 0 in force, and every other difference, is a refusal, named by
// the first setting that differs, in the order baud, data_bits, parity,
// stop_bits, flow. DTR and RTS are not compared: a device without modem
// lines cannot report them.
struct TLineComparison {
  bool RateRounded = false;
  TRefusedSetting Refused;
};

TLineComparison CompareLine(const platform::DeviceControlBlock& asked, const platform::DeviceControlBlock& inForce);

// For settings that the driver refused as a whole, so that the device
// still holds its previous line: names the first frame or flow setting that
// differs from that line (what a system cannot produce), and the rate only
// when nothing else does.
TRefusedSetting NameRefusedSetting(const platform::DeviceControlBlock& asked,
                                   const platform::DeviceControlBlock& inForce);

// The configuration's words for DCB values: parity 0..4 none, odd, even,
// mark, space; stop bits 0, 1, 2 as 1, 1.5, 2; the flow members of the
// flags word as none, rtscts, xonxoff, or the parts joined by "+". Either
// half of the hardware handshake is rtscts: Linux has one switch for both,
// and a driver may report only one half of what it was given.
std::string ParityName(std::uint8_t parity);
std::string StopBitsName(std::uint8_t stopBits);
std::string FlowName(std::uint32_t flags);
