#include "shell/ListenSetting.h"

#include <algorithm>
#include <string_view>

namespace {

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string_view> Items(std::string_view value) {
  std::vector<std::string_view> items;
  for (;;) {
    const auto comma = value.find(',');
    items.push_back(Trimmed(value.substr(0, comma)));
    if (comma == std::string_view::npos) return items;
    value.remove_prefix(comma + 1);
  }
}

// The item in quotes, then the text. Appended piece by piece: GCC 12 sees a
// false overlap in a chain of + on a temporary string (-Wrestrict).
std::string Quoted(std::string_view item, std::string_view text) {
  std::string line = "'";
  line += item;
  line += "'";
  line += text;
  return line;
}

// Why the addresses cannot be listened on together; empty when they can.
std::string Conflict(const std::vector<platform::ListenAddress>& addresses,
                     const std::vector<std::string_view>& items) {
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (addresses[j] == addresses[i]) return Quoted(items[i], " is given twice");
    }
    const bool shared = std::count_if(addresses.begin(), addresses.end(), [&](const auto& other) {
                          return other.family == addresses[i].family;
                        }) > 1;
    if (addresses[i].Wildcard() && shared) {
      const bool v4 = addresses[i].family == platform::ListenAddress::Family::kIPv4;
      return Quoted(items[i], v4 ? " already stands for every IPv4 address; give it alone or give the addresses"
                                 : " already stands for every IPv6 address; give it alone or give the addresses");
    }
  }
  return {};
}

}  // namespace

ListenSetting ParseListenSetting(const char* value) {
  ListenSetting setting;
  if (value == nullptr) return setting;
  const std::string prefix = std::string(kListenVariable) + "='" + value + "': ";
  if (Trimmed(value).empty()) {
    setting.error = prefix + "no address; give one or more separated by commas (127.0.0.1,::1), or unset it";
    return setting;
  }
  const std::vector<std::string_view> items = Items(value);
  for (const std::string_view item : items) {
    if (item.empty()) {
      setting.error = prefix + "an empty address between commas";
      return setting;
    }
    const auto address = platform::ParseListenAddress(item);
    if (!address) {
      const bool zoned = item.find('%') != std::string_view::npos;
      setting.error =
          prefix + Quoted(item, zoned ? " is not an IPv6 address followed by % and an interface of this machine"
                                      : " is not a numeric IPv4 or IPv6 address (no host names, brackets or ports)");
      return setting;
    }
    setting.addresses.push_back(*address);
  }
  if (const std::string conflict = Conflict(setting.addresses, items); !conflict.empty()) {
    setting.error = prefix + conflict;
    setting.addresses.clear();
  }
  return setting;
}
