#pragma once

#include <string>
#include <vector>

#include "platform/ListenAddress.h"

// The environment variable that limits where the control port and the
// bridges listen.
inline constexpr const char* kListenVariable = "COMBRIDGE_LISTEN";

struct ListenSetting {
  std::vector<platform::ListenAddress> addresses;  // empty: every address of the machine
  std::string error;  // when not empty: why the value is unusable, one line naming the variable
};

// `value` is the variable's value, or nullptr when it is unset (every
// address). Otherwise it must be one or more numeric addresses
// (platform::ParseListenAddress) separated by commas, with blanks allowed
// around each. An empty value or item, an address given twice, and 0.0.0.0
// or :: beside another address of its family (it already covers them) are
// errors.
ListenSetting ParseListenSetting(const char* value);
