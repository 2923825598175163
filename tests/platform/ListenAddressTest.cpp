#include "platform/ListenAddress.h"

#include <gtest/gtest.h>

#include <net/if.h>

#include <string>

namespace {

using platform::ListenAddress;
using Family = ListenAddress::Family;

struct ValidCase {
  const char* text;
  Family family;
  std::array<std::uint8_t, 16> bytes;
  bool loopbackScope;  // the scope must be the loopback interface's index
};

const ValidCase kValid[] = {
    {"127.0.0.1", Family::kIPv4, {127, 0, 0, 1}, false},
    {"0.0.0.0", Family::kIPv4, {}, false},
    {"192.168.10.254", Family::kIPv4, {192, 168, 10, 254}, false},
    {"::1", Family::kIPv6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
    {"::", Family::kIPv6, {}, false},
    {"fe80::a:1", Family::kIPv6, {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0, 1}, false},
    {"::ffff:10.0.0.1", Family::kIPv6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 1}, false},
    {"fe80::1%lo", Family::kIPv6, {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true},
};

TEST(ListenAddress, ParsesNumericAddresses) {
  const std::uint32_t loopbackIndex = if_nametoindex("lo");
  ASSERT_NE(loopbackIndex, 0u) << "no interface lo here";
  for (const ValidCase& row : kValid) {
    const auto parsed = platform::ParseListenAddress(row.text);
    ASSERT_TRUE(parsed.has_value()) << row.text;
    EXPECT_EQ(parsed->family, row.family) << row.text;
    EXPECT_EQ(parsed->bytes, row.bytes) << row.text;
    EXPECT_EQ(parsed->scopeId, row.loopbackScope ? loopbackIndex : 0u) << row.text;
  }
  // The interface by its index is the same address.
  EXPECT_EQ(platform::ParseListenAddress("fe80::1%" + std::to_string(loopbackIndex)),
            platform::ParseListenAddress("fe80::1%lo"));
}

TEST(ListenAddress, RefusesAnythingElse) {
  const std::string withNul("127.0.0.1\0junk", 14);
  for (const std::string text :
       {"", "localhost", "127.1", "127.0.0.256", "127.0.0.1.", "0x7f.0.0.1", " 127.0.0.1", "127.0.0.1 ", "[::1]",
        "127.0.0.1:3099", "::1:", "::1%", "fe80::1%nosuchif0", "fe80::1%4000000000", "127.0.0.1%lo", "*"}) {
    EXPECT_FALSE(platform::ParseListenAddress(text).has_value()) << "'" << text << "'";
  }
  EXPECT_FALSE(platform::ParseListenAddress(withNul).has_value());
}

}  // namespace
