#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ListenAddress.h"

// The environment variable that limits where the control port and the
// bridges listen.
inline constexpr const char* kListenVariable = "COMBRIDGE_LISTEN";

struct ListenSetting {
  std::vector<platform::ListenAddress> addresses;  // empty: every address of the machine
  std::vector<std::string> items;                  // the addresses as given, one per entry of `addresses`
  std::string error;        // when not empty: why the value is unusable, one line naming the variable
  std::size_t badItem = 0;  // with an error from CheckListenItems: the item it is about
};

// `value` is the variable's value, or nullptr when it is unset (every
// address). Otherwise it must be one or more numeric addresses
// (platform::ParseListenAddress) separated by commas, with blanks allowed
// around each. An empty value or item, an address given twice, and 0.0.0.0
// or :: beside another address of its family (it already covers them) are
// errors.
ListenSetting ParseListenSetting(const char* value);

// The same checks on a list that is already split (the configuration file's
// `listen` array): each item a numeric address, none given twice, no
// wildcard beside another address of its family. An error names the item in
// quotes but not where the list came from, and `badItem` is its index. An
// empty list is not checked here: each source says in its own words that an
// address is missing.
ListenSetting CheckListenItems(const std::vector<std::string_view>& items);
