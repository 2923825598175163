#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// One local address that a listener takes its port on, instead of every
// address of the machine.
struct ListenAddress {
  enum class Family { kIPv4, kIPv6 };
  Family family = Family::kIPv4;
  std::array<std::uint8_t, 16> bytes{};  // network byte order; IPv4 fills the first 4
  std::uint32_t scopeId = 0;             // IPv6: the interface after %, else 0

  bool operator==(const ListenAddress&) const = default;
  // 0.0.0.0 or ::, which stand for every address of their family.
  bool Wildcard() const {
    for (const std::uint8_t b : bytes) {
      if (b != 0) return false;
    }
    return true;
  }
};

// A numeric address: IPv4 as four decimal parts (127.0.0.1), IPv6 in its
// usual text form (::1), optionally followed by %interface, a name or an
// index (fe80::1%eth0). No host name is looked up, and nothing else is
// accepted: no brackets, no port, no blanks, no shortened IPv4 forms. An
// interface that does not exist makes the text invalid. nullopt when the
// text is not such an address.
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

}  // namespace platform
