#include "tools/common/Numbers.h"

#include <cctype>
#include <charconv>

namespace tools {

namespace {

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

std::optional<long> ParseDecimal(std::string_view text, long low, long high) {
  // Twelve digits are far beyond any range asked for; refusing longer text
  // keeps from_chars away from overflow.
  if (!AllDigits(text) || text.size() > 12) return std::nullopt;
  long value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value < low || value > high) return std::nullopt;
  return value;
}

std::optional<double> ParseSeconds(std::string_view text, double high) {
  const auto dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  if (!AllDigits(whole) || whole.size() > 9) return std::nullopt;
  if (dot != std::string_view::npos && !AllDigits(text.substr(dot + 1))) return std::nullopt;
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (!(value > 0) || value > high) return std::nullopt;
  return value;
}

}  // namespace tools
