#include "platform/ListenAddress.h"

#include <string>

#include "platform/AddressText.h"

namespace platform {

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
  // The system's parsers stop at a NUL; what follows it must not pass unseen.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::string address(text);
  ListenAddress result;
  if (address_text::ParseIPv4(address, result.bytes)) return result;

  std::string zone;
  if (const auto percent = address.find('%'); percent != std::string::npos) {
    zone = address.substr(percent + 1);
    address.resize(percent);
    if (zone.empty()) return std::nullopt;
  }
  if (!address_text::ParseIPv6(address, result.bytes)) return std::nullopt;
  result.family = ListenAddress::Family::kIPv6;
  if (!zone.empty()) {
    result.scopeId = address_text::ZoneIndex(zone);
    if (result.scopeId == 0) return std::nullopt;
  }
  return result;
}

}  // namespace platform
