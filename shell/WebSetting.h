#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ListenAddress.h"

// The environment variable that says where the web view listens, over the
// file's [web] listen.
inline constexpr const char* kWebVariable = "COMBRIDGE_WEB";

// One place the web view listens: a numeric address and a port.
struct WebListenItem {
  platform::ListenAddress address;
  std::uint16_t port = 0;
  std::string text;  // as the HTTP library takes it: "127.0.0.1:8080", "[::1]:8080"
  bool Loopback() const;
};

struct WebListenSetting {
  std::vector<WebListenItem> items;
  std::string error;        // when not empty: why the value is unusable, one line
  std::size_t badItem = 0;  // with an error from CheckWebListenItems: the item it is about
};

// Each item "ADDR:PORT": a numeric IPv4 address, or an IPv6 one in
// brackets, and a port from 1 to 65535; none given twice. An error names
// the item in quotes but not where the list came from.
WebListenSetting CheckWebListenItems(const std::vector<std::string_view>& items);

// COMBRIDGE_WEB's value (nullptr: unset): items as above separated by
// commas, blanks allowed around each. The error names the variable.
WebListenSetting ParseWebSetting(const char* value);

// A name the Host header may carry: not empty, without blanks, slashes,
// commas, at signs or control characters. Empty when it is one, else why
// not.
std::string HostNameProblem(std::string_view name);

// The address the web view's terminal reaches the bridges on, as text:
// where the bridges listen (`bridgeListen`, empty for every address, and
// the same as given), a loopback address when they listen on one or on
// every address of its family, else the first they listen on.
std::string BridgeHostFor(const std::vector<platform::ListenAddress>& bridgeListen,
                          const std::vector<std::string>& bridgeListenItems);
