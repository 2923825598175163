#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ctl {

// The server's reply to list: two hexadecimal digits per COM number, nothing
// between them, nothing at the end; empty when no port can be opened.
// nullopt when the text is not of that form (odd length, a character that is
// not a hexadecimal digit, the number 0, or numbers out of ascending order).
std::optional<std::vector<int>> ParsePortListReply(std::string_view reply);

// What list prints: one "COM<n>" line per port, or {"ports":[n,...]} and a
// line end.
std::string FormatPortList(const std::vector<int>& ports, bool json);

}  // namespace ctl
