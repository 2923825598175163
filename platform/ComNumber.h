#pragma once

namespace platform {

// The highest COM number any part of the program accepts: the control
// server's port list gives each port two hexadecimal digits, and Windows
// numbers its COM ports no higher. Port numbers start at 1.
inline constexpr int kHighestComNumber = 255;

}  // namespace platform
