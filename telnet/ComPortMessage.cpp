#include "telnet/ComPortMessage.h"

#include "telnet/TelnetCodes.h"

namespace telnet {

void AppendComPortMessage(std::uint8_t code, std::span<const std::uint8_t> value,
                          std::vector<std::uint8_t>& toClient) {
  toClient.insert(toClient.end(), {kIac, kSb, kOptionComPort, code});
  for (const std::uint8_t byte : value) {
    toClient.push_back(byte);
    if (byte == kIac) toClient.push_back(kIac);
  }
  toClient.insert(toClient.end(), {kIac, kSe});
}

}  // namespace telnet
