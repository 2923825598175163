// Zones of link-local addresses on Windows: the interface by its index or by
// its alias, and an interface that does not exist refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ListenAddress.h"
#include "platform/win32/Windows.h"
// After Windows.h: the adapter list needs its Winsock types.
#include <iphlpapi.h>

namespace {

struct Interface {
  std::string alias;
  std::uint32_t index = 0;
};

// The first interface the system lists, with the alias it shows.
Interface FirstInterface() {
  ULONG size = 0;
  ::GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, nullptr, &size);
  std::vector<char> buffer(size);
  auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
  if (size == 0 || ::GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, adapter, &size) != NO_ERROR) return {};
  return {platform::win32::WideToUtf8(adapter->FriendlyName), adapter->IfIndex};
}

TEST(Win32ListenAddressTest, ZoneNamesTheInterfaceByAliasOrIndex) {
  const Interface first = FirstInterface();
  ASSERT_FALSE(first.alias.empty()) << "no interface listed here";
  const auto byAlias = platform::ParseListenAddress("fe80::1%" + first.alias);
  ASSERT_TRUE(byAlias.has_value()) << first.alias;
  EXPECT_EQ(byAlias->scopeId, first.index);
  EXPECT_EQ(platform::ParseListenAddress("fe80::1%" + std::to_string(first.index)), byAlias);
}

TEST(Win32ListenAddressTest, InterfaceThatDoesNotExistIsRefused) {
  for (const std::string zone : {"NoSuchInterface", "4000000000", "0"}) {
    EXPECT_FALSE(platform::ParseListenAddress("fe80::1%" + zone).has_value()) << zone;
  }
}

}  // namespace
