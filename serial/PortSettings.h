#pragma once

#include <cstdint>
#include <string>

#include "serial/SComm.h"

// What a bridge's client speaks on the bridge port: raw bytes, or telnet
// with the COM port option (RFC 2217), which lets the client set the line.
enum TBridgeProtocol : std::uint8_t { bpRaw, bpRfc2217 };

// The settings of one COM number as the configuration gives them; a port
// that the configuration does not name gets these defaults, which are the
// line every bridge used before there was a configuration.
struct TPortSettings {
  std::uint32_t BaudRate = 256000;  // bits per second, any positive rate
  TDataBits DataBits = dbEight;     // dbFive to dbEight
  TParityBits ParityBits = pbNone;
  TStopBits StopBits = sbOne;
  TFlowControl FlowControl = fcNone;
  bool Dtr = false;  // DTR raised while the port is open; held off otherwise
  bool Rts = false;  // RTS likewise (with fcRTSCTS the handshake drives it)
  TBridgeProtocol Protocol = bpRaw;
  // A new client takes the bridge port's one slot from the client that holds
  // it, whose connection is closed; otherwise the newcomer is turned away.
  bool TakeOver = false;
};
