#include "shell/ListenSetting.h"

#include <gtest/gtest.h>

namespace {

platform::ListenAddress Address(const char* text) { return *platform::ParseListenAddress(text); }

TEST(ListenSetting, UnsetMeansEveryAddress) {
  const ListenSetting setting = ParseListenSetting(nullptr);
  EXPECT_EQ(setting.error, "");
  EXPECT_TRUE(setting.addresses.empty());
}

// Blanks around the commas, as people write lists; a wildcard beside an
// address of the other family covers nothing twice.
TEST(ListenSetting, TakesEveryAddressInOrder) {
  struct Row {
    const char* value;
    std::vector<const char*> addresses;
  };
  for (const Row& row : {Row{"127.0.0.1", {"127.0.0.1"}}, Row{" 127.0.0.1 ,\t::1 ", {"127.0.0.1", "::1"}},
                         Row{"0.0.0.0,::1", {"0.0.0.0", "::1"}}, Row{"::,10.1.2.3", {"::", "10.1.2.3"}}}) {
    const ListenSetting setting = ParseListenSetting(row.value);
    EXPECT_EQ(setting.error, "") << row.value;
    std::vector<platform::ListenAddress> expected;
    for (const char* text : row.addresses) expected.push_back(Address(text));
    EXPECT_EQ(setting.addresses, expected) << row.value;
  }
}

}  // namespace
