#include "shell/WebSetting.h"

#include <charconv>

#include "shell/SettingText.h"

namespace {

constexpr std::string_view kForm =
    " is not ADDR:PORT (127.0.0.1:8080, or [::1]:8080 for IPv6; numeric addresses only)";

// The port after the last colon: 1 to 65535, decimal; 0 when it is not one.
std::uint16_t PortOf(std::string_view text) {
  unsigned value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || failure != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) {
    return 0;
  }
  return static_cast<std::uint16_t>(value);
}

// "ADDR:PORT" read, or why not.
std::string ReadItem(std::string_view item, WebListenItem& read) {
  const auto colon = item.rfind(':');
  if (colon == std::string_view::npos) return QuotedItem(item, kForm);
  std::string_view address = item.substr(0, colon);
  const bool bracketed = address.size() > 2 && address.front() == '[' && address.back() == ']';
  if (bracketed) address = address.substr(1, address.size() - 2);
  if (address.find('%') != std::string_view::npos) {
    return QuotedItem(item, " names an interface; give an address without %");
  }
  const auto parsed = platform::ParseListenAddress(address);
  const bool v6 = parsed && parsed->family == platform::ListenAddress::Family::kIPv6;
  if (!parsed || v6 != bracketed) return QuotedItem(item, kForm);
  read.port = PortOf(item.substr(colon + 1));
  if (read.port == 0) return QuotedItem(item, ": the port must be 1 to 65535");
  read.address = *parsed;
  // Appended piece by piece: MinGW's GCC sees a false overlap in a chain of
  // + that starts with a literal (-Wrestrict).
  read.text.clear();
  if (v6) read.text += '[';
  read.text += address;
  if (v6) read.text += ']';
  read.text += ':';
  read.text += std::to_string(read.port);
  return {};
}

}  // namespace

bool WebListenItem::Loopback() const {
  if (address.family == platform::ListenAddress::Family::kIPv4) return address.bytes[0] == 127;
  for (std::size_t i = 0; i < 15; ++i) {
    if (address.bytes[i] != 0) return false;
  }
  return address.bytes[15] == 1;
}

WebListenSetting CheckWebListenItems(const std::vector<std::string_view>& items) {
  WebListenSetting setting;
  for (std::size_t i = 0; i < items.size(); ++i) {
    setting.badItem = i;
    if (items[i].empty()) {
      setting.error = "an empty address";
      setting.items.clear();
      return setting;
    }
    WebListenItem item;
    if (std::string why = ReadItem(items[i], item); !why.empty()) {
      setting.error = std::move(why);
      setting.items.clear();
      return setting;
    }
    for (const WebListenItem& earlier : setting.items) {
      if (earlier.address == item.address && earlier.port == item.port) {
        setting.error = QuotedItem(items[i], " is given twice");
        setting.items.clear();
        return setting;
      }
    }
    setting.items.push_back(std::move(item));
  }
  return setting;
}

WebListenSetting ParseWebSetting(const char* value) {
  if (value == nullptr) return {};
  const std::string prefix = std::string(kWebVariable) + "='" + value + "': ";
  const std::vector<std::string_view> items = CommaItems(value);
  WebListenSetting setting;
  if (items.size() == 1 && items[0].empty()) {
    setting.error = prefix + "no address; give ADDR:PORT (127.0.0.1:8080), or unset it";
    return setting;
  }
  setting = CheckWebListenItems(items);
  if (!setting.error.empty()) setting.error = prefix + setting.error;
  return setting;
}

std::string HostNameProblem(std::string_view name) {
  if (name.empty()) return "an empty name";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7F || c == '/' || c == ',' || c == '@') {
      return QuotedItem(name, " is not a host name (no blanks, slashes, commas or @)");
    }
  }
  return {};
}

std::string BridgeHostFor(const std::vector<platform::ListenAddress>& bridgeListen,
                          const std::vector<std::string>& bridgeListenItems) {
  if (bridgeListen.empty()) return "127.0.0.1";
  for (const platform::ListenAddress& address : bridgeListen) {
    WebListenItem item{address, 0, {}};
    if (item.Loopback()) return address.family == platform::ListenAddress::Family::kIPv4 ? "127.0.0.1" : "::1";
  }
  for (const platform::ListenAddress& address : bridgeListen) {
    if (address.Wildcard()) return address.family == platform::ListenAddress::Family::kIPv4 ? "127.0.0.1" : "::1";
  }
  // Neither: the first address the bridges listen on, which is this
  // machine's own.
  return bridgeListenItems.empty() ? "127.0.0.1" : bridgeListenItems.front();
}
