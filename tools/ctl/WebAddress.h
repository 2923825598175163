#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The address of the server's web view, as the command line, COMBRIDGE_WEB
// and the configuration file's [web] listen give it: ADDR:PORT, an IPv6
// address in brackets ([::1]:8080).
namespace ctl {

struct WebAddress {
  std::string host;  // a host name, an IPv4 address, or an IPv6 address without its brackets
  std::uint16_t port = 0;
  bool ipv6 = false;  // given in brackets
};

// nullopt with `error` set (one line, without the text itself) when `text`
// is not ADDR:PORT: no port, a port outside 1-65535, an IPv6 address
// without brackets, an empty address or one with characters no address or
// host name has.
std::optional<WebAddress> ParseWebAddress(std::string_view text, std::string& error);

// Where to connect to reach a view that listens on `listen`: its family's
// wildcard (0.0.0.0, [::]) stands for every address of this machine, so
// its loopback address (127.0.0.1, [::1]) reaches it.
WebAddress ConnectAddress(WebAddress listen);

// "127.0.0.1:8080", "[::1]:8080", "lab-pc:8080".
std::string WebAddressText(const WebAddress& address);

// localhost, 127.x.y.z and ::1.
bool IsLoopback(const WebAddress& address);

// The Host header for requests to `address`: localhost with the port over
// loopback, which the view accepts whatever it listens on; else the address
// as given.
std::string HostHeader(const WebAddress& address);

}  // namespace ctl
