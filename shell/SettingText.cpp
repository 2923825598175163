#include "shell/SettingText.h"

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string_view> CommaItems(std::string_view value) {
  std::vector<std::string_view> items;
  for (;;) {
    const auto comma = value.find(',');
    items.push_back(Trimmed(value.substr(0, comma)));
    if (comma == std::string_view::npos) return items;
    value.remove_prefix(comma + 1);
  }
}

// Appended piece by piece: GCC 12 (and MinGW's) sees a false overlap in a
// chain of + on a temporary string (-Wrestrict).
std::string QuotedItem(std::string_view item, std::string_view text) {
  std::string line = "'";
  line += item;
  line += "'";
  line += text;
  return line;
}
