#include "platform/ListenAddress.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <charconv>
#include <cstring>
#include <string>

namespace platform {

namespace {

// The index of the interface named by its index (digits) or its name; 0
// when there is no such interface.
std::uint32_t InterfaceIndex(const std::string& zone) {
  std::uint32_t index = 0;
  const char* end = zone.data() + zone.size();
  const auto [stop, error] = std::from_chars(zone.data(), end, index);
  if (error != std::errc() || stop != end) return ::if_nametoindex(zone.c_str());
  std::array<char, IF_NAMESIZE> name{};
  return ::if_indextoname(index, name.data()) != nullptr ? index : 0;
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
  // The system's parsers stop at a NUL; what follows it must not pass unseen.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::string address(text);
  ListenAddress result;
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    std::memcpy(result.bytes.data(), &v4, sizeof v4);
    return result;
  }

  std::string zone;
  if (const auto percent = address.find('%'); percent != std::string::npos) {
    zone = address.substr(percent + 1);
    address.resize(percent);
    if (zone.empty()) return std::nullopt;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1) return std::nullopt;
  result.family = ListenAddress::Family::kIPv6;
  std::memcpy(result.bytes.data(), &v6, sizeof v6);
  if (!zone.empty()) {
    result.scopeId = InterfaceIndex(zone);
    if (result.scopeId == 0) return std::nullopt;
  }
  return result;
}

}  // namespace platform
