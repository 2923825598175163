#include "platform/ListenAddress.h"

#include <charconv>
#include <cstring>
#include <string>

#include "platform/win32/Windows.h"

namespace platform {

namespace {

// Windows names the zone of a link-local address by the interface's index
// (fe80::1%12, as ipconfig shows it); 0 when the text is not such a number.
// Whether that interface exists shows when the address is bound.
std::uint32_t ZoneIndex(const std::string& zone) {
  std::uint32_t index = 0;
  const char* end = zone.data() + zone.size();
  const auto [stop, error] = std::from_chars(zone.data(), end, index);
  return error == std::errc() && stop == end ? index : 0;
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
  // The system's parsers stop at a NUL; what follows it must not pass unseen.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::string address(text);
  ListenAddress result;
  IN_ADDR v4{};
  if (::InetPtonA(AF_INET, address.c_str(), &v4) == 1) {
    std::memcpy(result.bytes.data(), &v4, sizeof v4);
    return result;
  }

  std::string zone;
  if (const auto percent = address.find('%'); percent != std::string::npos) {
    zone = address.substr(percent + 1);
    address.resize(percent);
    if (zone.empty()) return std::nullopt;
  }
  IN6_ADDR v6{};
  if (::InetPtonA(AF_INET6, address.c_str(), &v6) != 1) return std::nullopt;
  result.family = ListenAddress::Family::kIPv6;
  std::memcpy(result.bytes.data(), &v6, sizeof v6);
  if (!zone.empty()) {
    result.scopeId = ZoneIndex(zone);
    if (result.scopeId == 0) return std::nullopt;
  }
  return result;
}

}  // namespace platform
