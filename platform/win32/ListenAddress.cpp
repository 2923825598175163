#include <charconv>
#include <cstring>

#include "platform/AddressText.h"
#include "platform/win32/Windows.h"

namespace platform::address_text {

bool ParseIPv4(const std::string& text, std::array<std::uint8_t, 16>& bytes) {
  IN_ADDR v4{};
  if (::InetPtonA(AF_INET, text.c_str(), &v4) != 1) return false;
  std::memcpy(bytes.data(), &v4, sizeof v4);
  return true;
}

bool ParseIPv6(const std::string& text, std::array<std::uint8_t, 16>& bytes) {
  IN6_ADDR v6{};
  if (::InetPtonA(AF_INET6, text.c_str(), &v6) != 1) return false;
  std::memcpy(bytes.data(), &v6, sizeof v6);
  return true;
}

// Windows names the zone of a link-local address by the interface's index
// (fe80::1%12, as ipconfig shows it); 0 when the text is not such a number.
// Whether that interface exists shows when the address is bound.
std::uint32_t ZoneIndex(const std::string& zone) {
  std::uint32_t index = 0;
  const char* end = zone.data() + zone.size();
  const auto [stop, error] = std::from_chars(zone.data(), end, index);
  return error == std::errc() && stop == end ? index : 0;
}

}  // namespace platform::address_text
