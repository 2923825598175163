#include "control/BridgeProtocol.h"

namespace {

std::uint16_t LittleEndian16(const TBytes& block, std::size_t offset) {
  return static_cast<std::uint16_t>(block[offset] | (block[offset + 1] << 8));
}

}  // namespace

TControlMessage DecodeControlMessage(const TBytes& block) {
  if (block.size() < kControlMessageSize) throw EIdException("Control message too short");
  return TControlMessage{LittleEndian16(block, 0), LittleEndian16(block, 2)};
}

TBytes EncodeControlMessage(TControlMessage message) {
  return TBytes{static_cast<std::uint8_t>(message.Command & 0xFF), static_cast<std::uint8_t>(message.Command >> 8),
                static_cast<std::uint8_t>(message.Port & 0xFF), static_cast<std::uint8_t>(message.Port >> 8)};
}

std::string BuildPortListReply(const std::vector<std::int32_t>& ports) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string reply;
  reply.reserve(ports.size() * 2);
  for (std::int32_t port : ports) {
    // Discovery answers COM1 to COM128, so two digits always suffice.
    const auto value = static_cast<std::uint8_t>(port);
    reply += kDigits[value >> 4];
    reply += kDigits[value & 0x0F];
  }
  return reply;
}
