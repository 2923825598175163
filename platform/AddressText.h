#pragma once

#include <array>
#include <cstdint>
#include <string>

// What ParseListenAddress asks of each system: its own parsers for the
// numeric forms and its own naming of interfaces. The rules around them
// (NUL, the zone after %) are shared, in platform/ListenAddress.cpp.
namespace platform::address_text {

// The address in network byte order, IPv4 in the first 4 bytes; false when
// the text is not that family's numeric form.
bool ParseIPv4(const std::string& text, std::array<std::uint8_t, 16>& bytes);
bool ParseIPv6(const std::string& text, std::array<std::uint8_t, 16>& bytes);

// The interface that the zone of a link-local address names; 0 when none.
std::uint32_t ZoneIndex(const std::string& zone);

}  // namespace platform::address_text
