#include <charconv>
#include <cstring>

#include "platform/AddressText.h"
#include "platform/win32/Windows.h"
// After Windows.h: the interface names need its Winsock types.
#include <iphlpapi.h>
#include <netioapi.h>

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

// The zone names the interface by its index (fe80::1%12, as ipconfig shows
// it) or by its alias, the name the network settings show (fe80::1%Ethernet);
// 0 for an interface that does not exist.
std::uint32_t ZoneIndex(const std::string& zone) {
  std::uint32_t index = 0;
  const char* end = zone.data() + zone.size();
  const auto [stop, error] = std::from_chars(zone.data(), end, index);
  NET_LUID luid{};
  if (error == std::errc() && stop == end) {
    return ::ConvertInterfaceIndexToLuid(index, &luid) == NO_ERROR ? index : 0;
  }
  if (::ConvertInterfaceAliasToLuid(win32::Utf8ToWide(zone).c_str(), &luid) != NO_ERROR) return 0;
  NET_IFINDEX found = 0;
  return ::ConvertInterfaceLuidToIndex(&luid, &found) == NO_ERROR ? found : 0;
}

}  // namespace platform::address_text
