#include <arpa/inet.h>
#include <net/if.h>

#include <charconv>
#include <cstring>

#include "platform/AddressText.h"

namespace platform::address_text {

bool ParseIPv4(const std::string& text, std::array<std::uint8_t, 16>& bytes) {
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) != 1) return false;
  std::memcpy(bytes.data(), &v4, sizeof v4);
  return true;
}

bool ParseIPv6(const std::string& text, std::array<std::uint8_t, 16>& bytes) {
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  std::memcpy(bytes.data(), &v6, sizeof v6);
  return true;
}

// The zone names the interface by its index (digits) or its name.
std::uint32_t ZoneIndex(const std::string& zone) {
  std::uint32_t index = 0;
  const char* end = zone.data() + zone.size();
  const auto [stop, error] = std::from_chars(zone.data(), end, index);
  if (error != std::errc() || stop != end) return ::if_nametoindex(zone.c_str());
  std::array<char, IF_NAMESIZE> name{};
  return ::if_indextoname(index, name.data()) != nullptr ? index : 0;
}

}  // namespace platform::address_text
