#include "platform/PortCandidates.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace platform {

namespace {

bool IsComPrefix(std::string_view name) {
  if (name.size() < 3) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    if ((name[i] | 0x20) != "com"[i]) return false;
  }
  return true;
}

}  // namespace

int ComNumberOf(std::string_view name, int last) {
  if (!IsComPrefix(name)) return 0;
  const std::string_view digits = name.substr(3);
  if (digits.empty() || digits.front() < '1' || digits.front() > '9') return 0;
  int number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return number <= last ? number : 0;
}

std::vector<int> ComNumbersOfNames(const std::vector<std::string>& names, const std::vector<int>& extra, int last) {
  std::vector<int> numbers;
  for (const std::string& name : names) {
    if (const int number = ComNumberOf(name, last)) numbers.push_back(number);
  }
  for (const int number : extra) {
    if (number >= 1 && number <= last) numbers.push_back(number);
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

}  // namespace platform
