#include "shell/ListenSetting.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "shell/SettingText.h"

namespace {

// Why the addresses cannot be listened on together, and the item it is
// about; empty when they can.
std::string Conflict(const std::vector<platform::ListenAddress>& addresses,
                     const std::vector<std::string_view>& items, std::size_t& badItem) {
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    badItem = i;
    for (std::size_t j = 0; j < i; ++j) {
      if (addresses[j] == addresses[i]) return QuotedItem(items[i], " is given twice");
    }
    const bool shared = std::count_if(addresses.begin(), addresses.end(),
                                      [&](const auto& other) { return other.family == addresses[i].family; }) > 1;
    if (addresses[i].Wildcard() && shared) {
      const bool v4 = addresses[i].family == platform::ListenAddress::Family::kIPv4;
      return QuotedItem(items[i],
                        v4 ? " already stands for every IPv4 address; give it alone or give the addresses"
                           : " already stands for every IPv6 address; give it alone or give the addresses");
    }
  }
  return {};
}

}  // namespace

ListenSetting CheckListenItems(const std::vector<std::string_view>& items) {
  ListenSetting setting;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string_view item = items[i];
    setting.badItem = i;
    if (item.empty()) {
      setting.error = "an empty address";
      return setting;
    }
    const auto address = platform::ParseListenAddress(item);
    if (!address) {
      const bool zoned = item.find('%') != std::string_view::npos;
      setting.error =
          QuotedItem(item, zoned ? " is not an IPv6 address followed by % and an interface of this machine"
                                 : " is not a numeric IPv4 or IPv6 address (no host names, brackets or ports)");
      return setting;
    }
    setting.addresses.push_back(*address);
    setting.items.emplace_back(item);
  }
  if (std::string conflict = Conflict(setting.addresses, items, setting.badItem); !conflict.empty()) {
    setting.error = std::move(conflict);
    setting.addresses.clear();
    setting.items.clear();
  }
  return setting;
}

ListenSetting ParseListenSetting(const char* value) {
  if (value == nullptr) return {};
  const std::string prefix = std::string(kListenVariable) + "='" + value + "': ";
  if (Trimmed(value).empty()) {
    ListenSetting setting;
    setting.error = prefix + "no address; give one or more separated by commas (127.0.0.1,::1), or unset it";
    return setting;
  }
  const std::vector<std::string_view> items = CommaItems(value);
  ListenSetting setting;
  if (std::find(items.begin(), items.end(), std::string_view{}) != items.end()) {
    setting.error = prefix + "an empty address between commas";
    return setting;
  }
  setting = CheckListenItems(items);
  if (!setting.error.empty()) setting.error = prefix + setting.error;
  return setting;
}
