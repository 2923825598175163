#pragma once

#include <optional>
#include <string_view>

// Strict readers for command-line values: the whole text must be the number,
// so "5x", " 5", "+5" and "" are all refused.
namespace tools {

// Decimal digits only, within [low, high].
std::optional<long> ParseDecimal(std::string_view text, long low, long high);

// A decimal count of seconds, with an optional fraction ("2", "0.5"),
// greater than 0 and at most `high`.
std::optional<double> ParseSeconds(std::string_view text, double high);

}  // namespace tools
