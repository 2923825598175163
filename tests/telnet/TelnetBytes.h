#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "telnet/ComPortServer.h"
#include "telnet/TelnetCodes.h"

namespace telnet_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// IAC SB COM-PORT-OPTION <inner> IAC SE, with `inner` as it goes on the wire
// (a 255 in it is written doubled by the test itself).
inline Bytes ComPort(std::initializer_list<std::uint8_t> inner) {
  return Join({{telnet::kIac, telnet::kSb, telnet::kOptionComPort}, inner, {telnet::kIac, telnet::kSe}});
}

struct Exchange {
  Bytes toDevice;
  Bytes toClient;
};

inline Exchange Send(telnet::ComPortServer& server, const Bytes& fromClient) {
  Exchange out;
  server.FromClient(fromClient.data(), fromClient.size(), out.toDevice, out.toClient);
  return out;
}

// The client's side of a usual start: it takes every offer of the greeting
// and starts the COM port option with its WILL, as RFC 2217 clients do.
inline const Bytes kClientAgrees = {telnet::kIac, telnet::kDo,   telnet::kOptionBinary,
                                    telnet::kIac, telnet::kWill, telnet::kOptionBinary,
                                    telnet::kIac, telnet::kDo,   telnet::kOptionSuppressGoAhead,
                                    telnet::kIac, telnet::kWill, telnet::kOptionSuppressGoAhead,
                                    telnet::kIac, telnet::kDo,   telnet::kOptionComPort,
                                    telnet::kIac, telnet::kWill, telnet::kOptionComPort};

// Greeting, then the client's agreement; answers the server's replies to it.
inline Bytes Agree(telnet::ComPortServer& server) {
  server.Greeting();
  return Send(server, kClientAgrees).toClient;
}

}  // namespace telnet_test
