#pragma once

#include <cstdint>
#include <string_view>

inline constexpr std::uint16_t kDefaultControlPort = 3099;

// The control port from the first command-line argument: leading blanks, an
// optional sign, then decimal digits or hexadecimal digits after $, x, X, 0x
// or 0X, and nothing after the digits. A decimal number must fit a signed
// 32-bit integer; a hexadecimal one may use all 32 bits. Anything else gives
// 3099. The port is the low 16 bits of the number.
std::uint16_t ControlPortFromArgument(const char* argument);

// The integer of the same rules, or false when the text is not one.
bool TryStrToInt(std::string_view text, std::int32_t& value);
