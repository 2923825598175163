#include "tools/ctl/WebAddress.h"

#include <algorithm>
#include <cctype>

#include "tools/common/Numbers.h"

namespace ctl {

namespace {

bool IsNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
}

// Hex digits and colons, a dotted IPv4 tail, and a zone after '%'.
bool IsIpv6Text(std::string_view text) {
  const auto percent = text.find('%');
  const std::string_view address = text.substr(0, percent);
  if (address.find(':') == std::string_view::npos) return false;
  const bool digits = std::all_of(address.begin(), address.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
  });
  if (!digits) return false;
  if (percent == std::string_view::npos) return true;
  const std::string_view zone = text.substr(percent + 1);
  return !zone.empty() && std::all_of(zone.begin(), zone.end(), IsNameCharacter);
}

// Text in single quotes. Built by appending: MinGW's GCC warns of overlaps
// that are not there when a literal is put before a string.
std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  quoted += text;
  quoted += "'";
  return quoted;
}

bool IsIpv6Wildcard(const WebAddress& address) {
  return address.ipv6 &&
         std::all_of(address.host.begin(), address.host.end(), [](char c) { return c == '0' || c == ':'; });
}

}  // namespace

std::optional<WebAddress> ParseWebAddress(std::string_view text, std::string& error) {
  const std::string form = "give ADDR:PORT, an IPv6 address in brackets as [::1]:8080";
  if (text.empty()) {
    error = "empty; " + form;
    return std::nullopt;
  }
  WebAddress address;
  std::string_view rest;
  if (text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) {
      error = "no ']' after the IPv6 address; " + form;
      return std::nullopt;
    }
    const std::string_view inner = text.substr(1, close - 1);
    if (!IsIpv6Text(inner)) {
      error = Quoted(inner) + " in brackets is not an IPv6 address";
      return std::nullopt;
    }
    address.host = std::string(inner);
    address.ipv6 = true;
    rest = text.substr(close + 1);
    if (rest.empty() || rest.front() != ':') {
      error = "no port after the address; " + form;
      return std::nullopt;
    }
    rest.remove_prefix(1);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      error = "no port; " + form;
      return std::nullopt;
    }
    const std::string_view host = text.substr(0, colon);
    if (host.find(':') != std::string_view::npos) {
      error = "an IPv6 address goes in brackets, as [::1]:8080";
      return std::nullopt;
    }
    if (host.empty()) {
      error = "no address before the port; " + form;
      return std::nullopt;
    }
    if (!std::all_of(host.begin(), host.end(), IsNameCharacter)) {
      error = Quoted(host) + " is not an address or host name";
      return std::nullopt;
    }
    address.host = std::string(host);
    rest = text.substr(colon + 1);
  }
  const auto port = tools::ParseDecimal(rest, 1, 65535);
  if (!port) {
    error = "bad port " + Quoted(rest) + ": a number from 1 to 65535";
    return std::nullopt;
  }
  address.port = static_cast<std::uint16_t>(*port);
  return address;
}

WebAddress ConnectAddress(WebAddress listen) {
  if (!listen.ipv6 && listen.host == "0.0.0.0") listen.host = "127.0.0.1";
  if (IsIpv6Wildcard(listen)) listen.host = "::1";
  return listen;
}

std::string WebAddressText(const WebAddress& address) {
  std::string text;
  if (address.ipv6) text += "[";
  text += address.host;
  if (address.ipv6) text += "]";
  text += ":";
  text += std::to_string(address.port);
  return text;
}

bool IsLoopback(const WebAddress& address) {
  if (address.ipv6) return address.host == "::1" || address.host == "0:0:0:0:0:0:0:1";
  std::string lower = address.host;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  if (lower == "localhost") return true;
  // 127.x.y.z: four numbers, the first 127.
  if (lower.rfind("127.", 0) != 0 || std::count(lower.begin(), lower.end(), '.') != 3) return false;
  return std::all_of(lower.begin(), lower.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

std::string HostHeader(const WebAddress& address) {
  if (IsLoopback(address)) {
    std::string text = "localhost:";
    text += std::to_string(address.port);
    return text;
  }
  return WebAddressText(address);
}

}  // namespace ctl
