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

// Every way a value is refused, with the whole line the program prints for
// it: the value as given, untrimmed, then the reason, naming the item that
// is wrong as it stands after trimming.
TEST(ListenSetting, RefusesWithTheWholeReason) {
  struct Row {
    const char* value;
    const char* error;
  };
  const Row rows[] = {
      {"", "COMBRIDGE_LISTEN='': no address; give one or more separated by commas (127.0.0.1,::1), or unset it"},
      {" \t ",
       "COMBRIDGE_LISTEN=' \t ': no address; give one or more separated by commas (127.0.0.1,::1), or unset it"},
      {"127.0.0.1,", "COMBRIDGE_LISTEN='127.0.0.1,': an empty address between commas"},
      {",::1", "COMBRIDGE_LISTEN=',::1': an empty address between commas"},
      {"127.0.0.1, ,::1", "COMBRIDGE_LISTEN='127.0.0.1, ,::1': an empty address between commas"},
      {"localhost",
       "COMBRIDGE_LISTEN='localhost': 'localhost' is not a numeric IPv4 or IPv6 address (no host names, brackets "
       "or "
       "ports)"},
      {"127.0.0.1, [::1]",
       "COMBRIDGE_LISTEN='127.0.0.1, [::1]': '[::1]' is not a numeric IPv4 or IPv6 address (no host names, "
       "brackets "
       "or ports)"},
      {"127.0.0.1:3099",
       "COMBRIDGE_LISTEN='127.0.0.1:3099': '127.0.0.1:3099' is not a numeric IPv4 or IPv6 address (no host names, "
       "brackets or ports)"},
      {"127.0.0.1;::1",
       "COMBRIDGE_LISTEN='127.0.0.1;::1': '127.0.0.1;::1' is not a numeric IPv4 or IPv6 address (no host names, "
       "brackets or ports)"},
      {"fe80::1%nosuchif0",
       "COMBRIDGE_LISTEN='fe80::1%nosuchif0': 'fe80::1%nosuchif0' is not an IPv6 address followed by % and an "
       "interface of this machine"},
      {"127.0.0.1, 127.0.0.1", "COMBRIDGE_LISTEN='127.0.0.1, 127.0.0.1': '127.0.0.1' is given twice"},
      // The same address spelt two ways is still the same address.
      {"::1,0:0::1", "COMBRIDGE_LISTEN='::1,0:0::1': '0:0::1' is given twice"},
      {"127.0.0.1,0.0.0.0",
       "COMBRIDGE_LISTEN='127.0.0.1,0.0.0.0': '0.0.0.0' already stands for every IPv4 address; give it alone or "
       "give "
       "the addresses"},
      {"0.0.0.0,127.0.0.1",
       "COMBRIDGE_LISTEN='0.0.0.0,127.0.0.1': '0.0.0.0' already stands for every IPv4 address; give it alone or "
       "give "
       "the addresses"},
      {"::1,::",
       "COMBRIDGE_LISTEN='::1,::': '::' already stands for every IPv6 address; give it alone or give the "
       "addresses"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ParseListenSetting(row.value).error, row.error) << "value '" << row.value << "'";
  }
}

}  // namespace
